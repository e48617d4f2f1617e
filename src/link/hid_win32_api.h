// The HID functions of hid.dll as this backend uses them. mingw-w64's <hidsdi.h> declares
// them without C linkage for C++, so they are included inside extern "C".
#pragma once

#include <windows.h>

extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>
