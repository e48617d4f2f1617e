// What the window remembers between runs: the folders files were last chosen from.
// Nothing of the programmer's operation is stored.
#pragma once

#include <QString>

enum class FolderKind { kImages, kLogs };

// The folder of the file last chosen of that kind; empty when none was.
QString LastFolder(FolderKind kind);

// Remembers the folder of filePath for the next chooser of that kind, in this run and
// the next ones.
void RememberFolderOf(FolderKind kind, const QString& filePath);
