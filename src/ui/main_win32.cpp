// QuilletPromTool.exe: the programmer dialog on Windows. The application object's start-up:
// common controls, the options, then the main dialog run modally; the program ends when it
// closes.
#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <shellapi.h>
// MessageBox is DialogSurface's member in the headers below; the Win32 function is called
// by its wide name.
#undef MessageBox

#include <string>
#include <vector>

#include "commands/session.h"
#include "core/texts.h"
#include "core/utf16_win32.h"
#include "ui/quilletpromtool_dlg_win32.h"
#include "window/dialog_ledger.h"
#include "window/dialog_options.h"

namespace {

void Refuse(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), MessageBoxCaptionW().c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// The computer's name as the network knows it (the station in the ledger's records), else
// its NetBIOS name.
std::string ComputerName() {
  for (const COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
    DWORD size = 0;
    GetComputerNameExW(format, nullptr, &size);
    if (size == 0) continue;
    std::wstring name(size, L'\0');
    if (GetComputerNameExW(format, name.data(), &size) && size > 0)
      return WideToUtf8(name.c_str(), static_cast<int>(size));
  }
  return {};
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
  }

  // The dialog's options, parsed as the Linux dialog parses them.
  const DialogOptionsParse parsed = ParseDialogOptions(args);
  const std::wstring usage = Utf8ToWide(DialogUsageText());
  if (!parsed.ok()) {
    Refuse(Utf8ToWide(parsed.error) + L"\n\n" + usage);
    return 2;
  }
  const DialogOptions& given = parsed.options;
  if (given.help || given.version) {
    const std::wstring text =
        given.help ? usage : MessageBoxCaptionW() + L" " + Utf8ToWide(QP_VERSION);
    MessageBoxW(nullptr, text.c_str(), MessageBoxCaptionW().c_str(), MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  QuilletPromToolDlg::Options options;
  options.screenshotPath = given.screenshot;
  options.reportPath = given.report;
  options.dropPaths = given.drops;
  options.dpiChange = given.dpiChange;
  const Language language = given.language.value_or(SystemLanguage());

  // Before any window is built: the captions are chosen as the templates are made.
  SetLanguage(language);

  // Common controls 6 (the manifest asks for them): the progress bar's class among them.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  DeviceChoice choice = MakeDeviceChoice(given.device, given.usbTiming);
  if (!choice.error.empty()) {
    Refuse(Utf8ToWide(choice.error));
    return 1;
  }
  QuilletPromToolDlg dlg(std::move(choice), options);
  // The production ledger an offline update with rolling codes takes its range in; a
  // ledger asked for that cannot be opened is said at once, not at the first update.
  const std::string refusal =
      ConnectDialogLedger(dlg, given.ledger, given.noLedger, ComputerName(),
                          // Posted, not waited for.
                          [post = dlg.WindowThreadPoster(), &dlg](const Message& text) {
                            post([&dlg, text] { dlg.MessageBox(text); });
                          });
  if (!refusal.empty()) {
    dlg.RefuseStart(refusal);
    return 1;
  }
  return dlg.DoModal() == QuilletPromToolDlg::kStartFailed ? 1 : 0;
}
