// A picture of a window as it is on the screen (caption and frame included), as PNG.
#pragma once

#include <windows.h>

#include <string>

// False when the picture could not be taken or written.
bool SaveWindowPng(HWND window, const std::string& path);
