/*
 * Turns a pipe-separated filter string into Qt name filters, and a picked path into an accepted
 * FileChoice in the file system's encoding.
 */
#include "ui/file_chooser.h"

#include <QFile>
#include <QFileInfo>

QStringList NameFiltersFromPairs(const std::string& filter) {
  const QStringList fields = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size()))
                                 .split(QLatin1Char('|'));
  QStringList filters;
  // Fields go in pairs, and a name with no field after it is dropped: "A|*.b;*.c|" splits into
  // three fields and gives the one filter "A (*.b *.c)".
  for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
    const QString& name = fields[i];
    if (name.isEmpty()) break;  // "||" ends the list
    QStringList patterns = fields[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QStringLiteral("*.*")) p = QStringLiteral("*");
    }
    filters << name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters;
}

FileChoice MakeFileChoice(const QString& path) {
  FileChoice choice;
  choice.accepted = true;
  choice.path = QFile::encodeName(path).toStdString();
  choice.fileName = QFile::encodeName(QFileInfo(path).fileName()).toStdString();
  return choice;
}
