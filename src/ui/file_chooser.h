// Translating the open-file dialog's documented filter form and its answer to Qt.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

#include "core/dialog_surface.h"

// "name|pattern|name|pattern|...|" (patterns separated by ';') as Qt name filters
// "name (patterns)". "*.*" stands for every file, as on the platform the form comes from.
QStringList NameFiltersFromPairs(const std::string& filter);

// The answer for a chosen file: path and file name as the file system's bytes.
FileChoice MakeFileChoice(const QString& path);
