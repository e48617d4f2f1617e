// The kind of a chosen image file. The dialog decides it by the name alone; a front-end
// told the kind explicitly (qarvel --format) sets it for every file it loads.
#pragma once

#include <string>

#include "image/image_loader.h"

// IMAGE_HEX or IMAGE_BIN to take every chosen file for; IMAGE_UNSUPPORTED (the start
// value) leaves the kind to the name.
extern ImageFileKind g_imageKindOverride;

// The given kind when one is set, otherwise ClassifyImageFile on the path.
ImageFileKind ClassifyChosenFile(const std::string& path);
