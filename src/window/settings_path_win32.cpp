#include <windows.h>

#include <cstdlib>

#include "core/utf16_win32.h"
#include "window/folder_memory.h"

std::string DefaultSettingsPath() {
  const wchar_t* appData = _wgetenv(L"APPDATA");
  if (appData == nullptr || *appData == L'\0') return {};
  return WideToUtf8(appData) + "\\qarvel\\QuilletPromTool.ini";
}
