// A dialog template of res/dialog_templates.cpp as the in-memory extended dialog template
// (DLGTEMPLATEEX) that DialogBoxIndirectParam runs: dialog units are native there.
#pragma once

#include <windows.h>

#include <span>
#include <vector>

#include "ui/dialog_template.h"

// The template's bytes, DWORD-aligned as the system wants them. Captions are UTF-8 in
// the data and UTF-16 in the result. extras: controls of our own, after the template's;
// fontPoints: the font's size when not the template's (a dialog made smaller to fit).
std::vector<DWORD> BuildDialogTemplateEx(const DialogTemplate& dialog,
                                         std::span<const ControlTemplate> extras = {},
                                         int fontPoints = 0);

// The window style a control of this kind and style flags gets.
DWORD ControlWindowStyle(ControlKind kind, uint32_t style);
