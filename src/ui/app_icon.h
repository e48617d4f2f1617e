// The application's own icon (an SVG compiled into the program's resources).
#pragma once

#include <QIcon>

QIcon AppIcon();

// The caption of every message box: the executable's base name.
QString MessageBoxCaption();
