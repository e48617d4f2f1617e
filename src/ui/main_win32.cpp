// QuilletPromTool.exe: the programmer dialog on Windows. The application object's start-up:
// common controls, the options, then the main dialog run modally; the program ends when it
// closes.
#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/session.h"
#include "core/texts.h"
#include "core/utf16_win32.h"
#include "ui/quilletpromtool_dlg_win32.h"

namespace {

constexpr wchar_t kUsage[] =
    L"QuilletPromTool [options]\n\n"
    L"--simulate\tthe virtual programmer, attached from start\n"
    L"--simulate-usb-timing\tthe virtual programmer at USB full-speed report timing\n"
    L"--device DEVICE\tauto (default), sim, a device path (\\\\?\\hid#...) or a serial number\n"
    L"--lang zh|en\tthe window's language (default: LANGUAGE, LC_ALL, LC_MESSAGES or LANG, "
    L"else the Windows display language: English or Chinese)\n"
    L"--help\tthis text";

void Refuse(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), MessageBoxCaptionW().c_str(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
  }

  std::string device = "auto";
  bool deviceGiven = false, simulate = false, usbTiming = false;
  QuilletPromToolDlg::Options options;
  Language language = SystemLanguage();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      MessageBoxW(nullptr, kUsage, MessageBoxCaptionW().c_str(), MB_OK | MB_ICONINFORMATION);
      return 0;
    } else if (a == "--simulate") {
      simulate = true;
    } else if (a == "--simulate-usb-timing") {
      simulate = usbTiming = true;
    } else if (a == "--device" && hasValue) {
      device = args[++i];
      deviceGiven = true;
    } else if (a == "--lang" && hasValue) {
      const auto chosen = ParseLanguageName(args[++i]);
      if (!chosen) {
        Refuse(L"--lang takes zh or en\n\n" + std::wstring(kUsage));
        return 2;
      }
      language = *chosen;
    } else if (a == "--screenshot" && hasValue) {  // hidden: a PNG of the dialog at closing
      options.screenshotPath = args[++i];
    } else if (a == "--report" && hasValue) {  // hidden: the dialog's state, for tests
      options.reportPath = args[++i];
    } else if (a == "--drop" && hasValue) {  // hidden: a file dropped once it runs, for tests
      options.dropPaths.push_back(args[++i]);
    } else if (a == "--dpi-change" && hasValue) {  // hidden: a move to a monitor of this DPI
      options.dpiChange = std::atoi(args[++i].c_str());
      if (options.dpiChange < 48 || options.dpiChange > 960) {
        Refuse(L"--dpi-change takes a DPI from 48 to 960");
        return 2;
      }
    } else {
      Refuse(L"unknown or incomplete option: " + Utf8ToWide(a) + L"\n\n" + kUsage);
      return 2;
    }
  }
  if (simulate) {
    if (deviceGiven && device != "sim") {
      Refuse(L"--simulate cannot be combined with --device " + Utf8ToWide(device));
      return 2;
    }
    device = "sim";
  }

  // Before any window is built: the captions are chosen as the templates are made.
  SetLanguage(language);

  // Common controls 6 (the manifest asks for them): the progress bar's class among them.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  DeviceChoice choice = MakeDeviceChoice(device, usbTiming);
  if (!choice.error.empty()) {
    Refuse(Utf8ToWide(choice.error));
    return 1;
  }
  QuilletPromToolDlg dlg(std::move(choice), options);
  return dlg.DoModal() == QuilletPromToolDlg::kStartFailed ? 1 : 0;
}
