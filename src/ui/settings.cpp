#include "ui/settings.h"

#include <QFileInfo>
#include <QSettings>

namespace {

// The application name is left unset on purpose (message boxes show the executable's
// name), so the settings file is named here.
QSettings Open() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("qarvel"),
                   QStringLiteral("QuilletPromTool"));
}

QString Key(FolderKind kind) {
  return kind == FolderKind::kLogs ? QStringLiteral("folders/logs")
                                   : QStringLiteral("folders/images");
}

}  // namespace

QString LastFolder(FolderKind kind) {
  return Open().value(Key(kind)).toString();
}

void RememberFolderOf(FolderKind kind, const QString& filePath) {
  const QString folder = QFileInfo(filePath).absolutePath();
  if (folder.isEmpty()) return;
  QSettings settings = Open();
  settings.setValue(Key(kind), folder);
  settings.sync();
}
