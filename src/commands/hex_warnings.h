// The information window's warnings about a loaded HEX file: one line for each place where
// the file departs from plain Intel HEX in a way that changes the image (see
// image/hex_inspection.h). The file is loaded as always; the operator is told what moved.
#pragma once

#include <string>

#include "image/hex_inspection.h"

class DialogSurface;

// Inspects the HEX file at path and appends one warning line per finding kept ("警告：第12行
// ...", in English "Warning: line 12: ..."), and one line for those not listed.
void ShowHexWarnings(DialogSurface& dlg, const std::string& path);

// The file ShowHexWarnings inspected last and what it found, for a front-end that lists
// the same findings in its own words without reading the file again.
struct HexWarningsShown {
  std::string path;
  HexInspection inspection;
};
extern HexWarningsShown g_hexWarningsShown;
