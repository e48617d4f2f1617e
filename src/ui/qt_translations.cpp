/*
 * Swaps the application's translator for Qt's own texts, remembering the installed one between
 * calls.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication& app, Language language) {
  // One translator at a time: a change of language replaces the one installed before.
  static QPointer<QTranslator> installed;
  // The app object owns the translator as its parent; the QPointer turns null if that deletes it
  // first, so it is not deleted twice.
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  if (language == Language::kEnglish) return true;
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  installed = translator;
  return QCoreApplication::installTranslator(translator);
}
