// The information window's warnings about a loaded HEX file: one line for each place where
// the file departs from plain Intel HEX in a way that changes the image (see
// image/hex_inspection.h). The file is loaded as always; the operator is told what moved.
#pragma once

#include <string>

#include "image/hex_inspection.h"

class InfoDisplay;

// Appends one warning line per finding kept of a loaded HEX file's inspection ("警告：第12行
// ...", in English "Warning: line 12: ..."), and one line for those not listed.
void ShowHexWarnings(InfoDisplay& dlg, const HexInspection& inspection);
