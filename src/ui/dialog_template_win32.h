// A dialog template of res/dialog_templates.cpp as the in-memory extended dialog template
// (DLGTEMPLATEEX) that DialogBoxIndirectParam runs: dialog units are native there.
#pragma once

#include <windows.h>

#include <vector>

#include "ui/dialog_template.h"

// The template's bytes, DWORD-aligned as the system wants them. Captions are UTF-8 in
// the data and UTF-16 in the result.
std::vector<DWORD> BuildDialogTemplateEx(const DialogTemplate& dialog);

// The window style a control of this kind and style flags gets.
DWORD ControlWindowStyle(ControlKind kind, uint32_t style);
