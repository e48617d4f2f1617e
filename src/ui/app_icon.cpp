#include "ui/app_icon.h"

#include <QCoreApplication>
#include <QFileInfo>

QIcon AppIcon() {
  return QIcon(QStringLiteral(":/icons/quilletpromtool.svg"));
}

QString MessageBoxCaption() {
  // No explicit application name is ever set, so this is the executable's base name.
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).baseName() : name;
}
