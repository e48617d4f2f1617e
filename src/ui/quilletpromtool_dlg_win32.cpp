#include "ui/quilletpromtool_dlg_win32.h"

#include <commctrl.h>
#include <commdlg.h>

#include <functional>

#include "core/resource_ids.h"
#include "core/state.h"
#include "core/texts.h"
#include "core/utf16_win32.h"
#include "image/image_buffers.h"
#include "ui/dialog_template.h"
#include "ui/dialog_template_win32.h"
#include "ui/screenshot_win32.h"
#include "ui/ui_text_table.h"

namespace {

constexpr UINT kCallMessage = WM_APP + 1;     // lParam: a std::function<void()>* to run
constexpr UINT kArrivalMessage = WM_APP + 2;  // arrivals are pending
constexpr UINT kAboutCommand = 0x0010;        // the system menu's About item

// Controls whose click goes to a handler of the logic (the message map); check boxes
// have toggled themselves by the time the click arrives. 1052 has no handler.
constexpr int kCommandControls[] = {
    rid::kOnlineProgram,   rid::kLoadFirmware, rid::kCountEnable,     rid::kRollingEnable,
    rid::kOfflineUpdate,   rid::kReadChecksum, rid::kReadRollingCode, rid::kClearWindow,
    rid::kFirmwareUpgrade, rid::kErase,        rid::kBlankCheck,      rid::kModeIap,
    rid::kLoadPair,        rid::kModeNormal,   rid::kSourcePair,      rid::kSourceMcu,
};

bool IsCommandControl(int id) {
  for (int c : kCommandControls)
    if (c == id) return true;
  return false;
}

// text with %1 and %2 filled in.
std::string Filled(std::string text, const std::string& one, const std::string& two = {}) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%1", one}, {"%2", two}}) {
    if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 2, value);
  }
  return text;
}

std::string WindowTextUtf8(HWND w) {
  if (w == nullptr) return {};
  const int n = GetWindowTextLengthW(w);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(w, text.data(), n + 1);
  return WideToUtf8(text.c_str(), got);
}

// "\r\n" and "\n" as "\n"-free text for one report line.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The pair dialog (156) while it is shown: its handlers are FileDialog's.
struct PairDialogRun : PairDialogView {
  FileDialog& logic;
  std::vector<HWND>& modals;
  std::function<void()> opened;
  HWND hwnd = nullptr;
  PairDialogRun(FileDialog& l, std::vector<HWND>& m, std::function<void()> o)
      : logic(l), modals(m), opened(std::move(o)) {}
  void SetEditText(int id, const std::string& text) override {
    SetDlgItemTextW(hwnd, id, Utf8ToWide(text).c_str());
  }
};

INT_PTR CALLBACK PairDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    auto* run = reinterpret_cast<PairDialogRun*>(lParam);
    run->hwnd = hwnd;
    run->modals.push_back(hwnd);
    run->opened();
    return TRUE;
  }
  auto* run = reinterpret_cast<PairDialogRun*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (run == nullptr) return FALSE;
  if (message == WM_DESTROY) {
    if (!run->modals.empty() && run->modals.back() == hwnd) run->modals.pop_back();
    return FALSE;
  }
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case rid::kPairBootLoad:
      run->logic.OnBootLoad(*run);
      return TRUE;
    case rid::kPairAppLoad:
      run->logic.OnAppLoad(*run);
      return TRUE;
    case IDOK:
      run->logic.OnOk();
      EndDialog(hwnd, IDOK);
      return TRUE;
    case IDCANCEL:  // also Esc and the close box
      run->logic.OnCancel();
      EndDialog(hwnd, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

struct AboutRun {
  std::vector<HWND>& modals;
  std::function<void()> opened;
};

INT_PTR CALLBACK AboutDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    auto* run = reinterpret_cast<AboutRun*>(lParam);
    run->modals.push_back(hwnd);
    run->opened();
    return TRUE;
  }
  auto* run = reinterpret_cast<AboutRun*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (message == WM_DESTROY && run != nullptr) {
    if (!run->modals.empty() && run->modals.back() == hwnd) run->modals.pop_back();
    return FALSE;
  }
  // "OK", Esc and the close box end it; it has no handlers of its own.
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(hwnd, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

std::wstring MessageBoxCaptionW() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, n);
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

QuilletPromToolDlg::QuilletPromToolDlg(DeviceChoice choice, Options options)
    : choice_(std::move(choice)), options_(std::move(options)) {}

QuilletPromToolDlg::~QuilletPromToolDlg() {
  // Normally stopped in OnClose; here only when the dialog never ran.
  closing_.store(true, std::memory_order_release);
  StopArrivalWatch();
  if (session_) session_->Stop();
}

INT_PTR QuilletPromToolDlg::DoModal() {
  template_ = BuildDialogTemplateEx(*FindDialogTemplate(rid::kMainDialog));
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                 reinterpret_cast<LPCDLGTEMPLATEW>(template_.data()), nullptr,
                                 DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK QuilletPromToolDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    auto* self = reinterpret_cast<QuilletPromToolDlg*>(lParam);
    self->hwnd_ = hwnd;
    self->windowThread_ = GetCurrentThreadId();
  }
  auto* self = reinterpret_cast<QuilletPromToolDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  return self == nullptr ? FALSE : self->OnMessage(message, wParam, lParam);
}

INT_PTR QuilletPromToolDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      if (!OnInitDialog()) {
        // A thread that could not be created has been reported in a box already.
        closing_.store(true, std::memory_order_release);
        EndDialog(hwnd_, kStartFailed);
      }
      return TRUE;  // the system puts the focus on the first control
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // "退出" (2) is the default button: Esc, Enter and the close box all arrive as 2
      // (or as 1 when no default button is set).
      if (id == IDCANCEL || id == IDOK) {
        if (closing_.load(std::memory_order_acquire) || IsIdle() || OperatorAgreesToInterrupt())
          OnClose();
        return TRUE;
      }
      if (HIWORD(wParam) == BN_CLICKED && IsCommandControl(id)) {
        if (session_ && !closing_.load(std::memory_order_acquire)) session_->logic().OnCommand(id);
        WriteReport();
        return TRUE;
      }
      // The chip list's selection change has an empty handler.
      if (id == rid::kChipList && HIWORD(wParam) == CBN_SELCHANGE) WriteReport();
      return FALSE;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == kAboutCommand) {
        OnAbout();
        return TRUE;
      }
      return FALSE;
    case kCallMessage:
      (*reinterpret_cast<std::function<void()>*>(lParam))();
      return TRUE;
    case kArrivalMessage:
      if (session_ && !closing_.load(std::memory_order_acquire)) session_->HandleArrivalEvents();
      SetEvent(arrivalHandled_);
      return TRUE;
    default:
      return FALSE;
  }
}

bool QuilletPromToolDlg::OnInitDialog() {
  // The About item, after a separator, at the end of the system menu.
  const char* aboutText = FindStringResource(rid::kAboutMenuString);
  if (HMENU menu = GetSystemMenu(hwnd_, FALSE); menu != nullptr && aboutText && *aboutText) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kAboutCommand, Utf8ToWide(ShownText(aboutText)).c_str());
  }
  // The log has no length limit (the edit's default is 32K characters).
  SendDlgItemMessageW(hwnd_, rid::kInfoWindow, EM_SETLIMITTEXT, 0, 0);

  // Device monitor, control start states, worker and receive thread.
  session_ = std::make_unique<ProgrammerSession>(*this, std::move(choice_));
  if (!session_->Start()) return false;
  StartArrivalWatch();
  state_ = "ready";
  WriteReport();
  return true;
}

bool QuilletPromToolDlg::OperatorAgreesToInterrupt() {
  // A second way out pressed while the question is up is the same request: the open
  // question answers it.
  if (asking_) return false;
  asking_ = true;
  // An upgrade cut short leaves the programmer without a whole firmware: say so.
  const bool upgrade = g_busyFirmwareUpgrade.load(std::memory_order_acquire) != 0;
  const std::string question =
      UiTextShown(upgrade ? UiText::kCloseQuestionUpgrade : UiText::kCloseQuestion);
  state_ = "close-question";
  WriteReport();
  // Enter and Esc take "No", going on: quitting needs a deliberate answer.
  const int answer =
      MessageBoxW(ModalOwner(), Utf8ToWide(question).c_str(), MessageBoxCaptionW().c_str(),
                  MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING);
  asking_ = false;
  state_ = "ready";
  WriteReport();
  return answer == IDYES;
}

void QuilletPromToolDlg::OnClose() {
  if (!closing_.load(std::memory_order_acquire)) {
    for (const ControlTemplate& c : FindDialogTemplate(rid::kMainDialog)->controls) {
      if (c.id == kNoControlId) continue;
      snapshot_.checked[c.id] = IsDlgButtonChecked(hwnd_, c.id) == BST_CHECKED;
      snapshot_.enabled[c.id] = IsWindowEnabled(GetDlgItem(hwnd_, c.id)) != FALSE;
      // The log is left out: nobody asks for it, and it may be long.
      if (c.id != rid::kInfoWindow) snapshot_.texts[c.id] = ControlText(c.id);
    }
    snapshot_.chipSelection =
        static_cast<int>(SendDlgItemMessageW(hwnd_, rid::kChipList, CB_GETCURSEL, 0, 0));
    closing_.store(true, std::memory_order_release);
  }
  if (!options_.screenshotPath.empty()) SaveWindowPng(hwnd_, options_.screenshotPath);
  state_ = "closing";
  WriteReport();
  StopArrivalWatch();

  if (session_) {
    // Stop() joins threads that may be waiting for this thread right now in a sent
    // message: a helper waits for them while this thread keeps answering those messages,
    // which return at once because closing_ is set.
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread stopper([this, stopped] {
      session_->Stop();
      SetEvent(stopped);
    });
    while (MsgWaitForMultipleObjectsEx(1, &stopped, INFINITE, QS_SENDMESSAGE, 0) != WAIT_OBJECT_0) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    stopper.join();
    CloseHandle(stopped);
  }
  state_ = "closed";
  WriteReport();
  EndDialog(hwnd_, IDCANCEL);
}

void QuilletPromToolDlg::OnAbout() {
  if (closing_.load(std::memory_order_acquire)) return;
  const std::vector<DWORD> about = BuildDialogTemplateEx(*FindDialogTemplate(rid::kAboutDialog));
  AboutRun run{modals_, [this] { WriteReport(); }};
  ++aboutRuns_;
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                          reinterpret_cast<LPCDLGTEMPLATEW>(about.data()), hwnd_, AboutDialogProc,
                          reinterpret_cast<LPARAM>(&run));
  WriteReport();
}

// ---- arrivals ----------------------------------------------------------------------------

void QuilletPromToolDlg::StartArrivalWatch() {
  ArrivalMonitor* arrival = session_ ? session_->arrival() : nullptr;
  if (arrival == nullptr || arrival->WaitHandle() == nullptr) return;
  stopWatch_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  arrivalHandled_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE pending = arrival->WaitHandle();
  arrivalWatch_ = std::thread([this, pending] {
    // Posted, not sent: this thread never waits for the window thread, which joins it.
    const HANDLE waitArrival[2] = {stopWatch_, pending};
    const HANDLE waitHandled[2] = {stopWatch_, arrivalHandled_};
    while (WaitForMultipleObjects(2, waitArrival, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      PostMessageW(hwnd_, kArrivalMessage, 0, 0);
      // The window thread drains the events; until then the handle stays signalled.
      if (WaitForMultipleObjects(2, waitHandled, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    }
  });
}

void QuilletPromToolDlg::StopArrivalWatch() {
  if (!arrivalWatch_.joinable()) return;
  SetEvent(stopWatch_);
  arrivalWatch_.join();
  CloseHandle(stopWatch_);
  CloseHandle(arrivalHandled_);
  stopWatch_ = arrivalHandled_ = nullptr;
}

// ---- running on the window thread ---------------------------------------------------------

bool QuilletPromToolDlg::OnWindowThread() const {
  return GetCurrentThreadId() == windowThread_;
}

template <typename Work>
void QuilletPromToolDlg::RunOnWindowThread(Work&& work) {
  if (OnWindowThread()) {
    work();
    return;
  }
  if (closing_.load(std::memory_order_acquire) || hwnd_ == nullptr) return;
  std::function<void()> call = [this, &work] {
    if (!closing_.load(std::memory_order_acquire)) work();
  };
  SendMessageW(hwnd_, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}

template <typename Work, typename Closed>
auto QuilletPromToolDlg::AskOnWindowThread(Work&& work, Closed&& whenClosing) -> decltype(work()) {
  if (OnWindowThread()) return work();
  if (closing_.load(std::memory_order_acquire) || hwnd_ == nullptr) return whenClosing();
  decltype(work()) result = whenClosing();
  std::function<void()> call = [this, &work, &whenClosing, &result] {
    result = closing_.load(std::memory_order_acquire) ? whenClosing() : work();
  };
  SendMessageW(hwnd_, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
  return result;
}

HWND QuilletPromToolDlg::ModalOwner() const {
  for (auto it = modals_.rbegin(); it != modals_.rend(); ++it)
    if (IsWindow(*it)) return *it;
  return hwnd_;
}

// ---- controls by id -----------------------------------------------------------------------

bool QuilletPromToolDlg::IsChecked(int id) {
  return AskOnWindowThread([&] { return IsDlgButtonChecked(hwnd_, id) == BST_CHECKED; },
                           [&] {
                             auto it = snapshot_.checked.find(id);
                             return it != snapshot_.checked.end() && it->second;
                           });
}

void QuilletPromToolDlg::SetChecked(int id, bool checked) {
  RunOnWindowThread([&] { CheckDlgButton(hwnd_, id, checked ? BST_CHECKED : BST_UNCHECKED); });
}

std::string QuilletPromToolDlg::ControlText(int id) const {
  return WindowTextUtf8(GetDlgItem(hwnd_, id));
}

std::string QuilletPromToolDlg::Text(int id) {
  return AskOnWindowThread([&] { return ControlText(id); },
                           [&] {
                             auto it = snapshot_.texts.find(id);
                             return it == snapshot_.texts.end() ? std::string() : it->second;
                           });
}

void QuilletPromToolDlg::SetText(int id, const std::string& text) {
  RunOnWindowThread([&] {
    SetDlgItemTextW(hwnd_, id, Utf8ToWide(text).c_str());
    WriteReport();
  });
}

void QuilletPromToolDlg::Enable(int id, bool enabled) {
  RunOnWindowThread([&] { EnableWindow(GetDlgItem(hwnd_, id), enabled ? TRUE : FALSE); });
}

bool QuilletPromToolDlg::IsEnabled(int id) {
  return AskOnWindowThread(
      [&] {
        const HWND w = GetDlgItem(hwnd_, id);
        return w != nullptr && IsWindowEnabled(w) != FALSE;
      },
      [&] {
        auto it = snapshot_.enabled.find(id);
        return it != snapshot_.enabled.end() && it->second;
      });
}

// ---- chip list -----------------------------------------------------------------------------

void QuilletPromToolDlg::SetChipList(const std::vector<std::string>& names) {
  RunOnWindowThread([&] {
    SendDlgItemMessageW(hwnd_, rid::kChipList, CB_RESETCONTENT, 0, 0);
    for (const std::string& name : names) {
      const std::wstring wide = Utf8ToWide(name);
      SendDlgItemMessageW(hwnd_, rid::kChipList, CB_ADDSTRING, 0,
                          reinterpret_cast<LPARAM>(wide.c_str()));
    }
    SendDlgItemMessageW(hwnd_, rid::kChipList, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  });
}

int QuilletPromToolDlg::ChipSelection() {
  return AskOnWindowThread(
      [&] {
        const LRESULT sel = SendDlgItemMessageW(hwnd_, rid::kChipList, CB_GETCURSEL, 0, 0);
        return sel == CB_ERR ? -1 : static_cast<int>(sel);
      },
      [&] { return snapshot_.chipSelection; });
}

void QuilletPromToolDlg::SetChipSelection(int index) {
  RunOnWindowThread([&] {
    const LRESULT count = SendDlgItemMessageW(hwnd_, rid::kChipList, CB_GETCOUNT, 0, 0);
    const WPARAM sel = index >= 0 && index < count ? static_cast<WPARAM>(index) : WPARAM(-1);
    SendDlgItemMessageW(hwnd_, rid::kChipList, CB_SETCURSEL, sel, 0);
  });
}

// ---- operator interaction ------------------------------------------------------------------

void QuilletPromToolDlg::MessageBox(const std::string& documented) {
  const std::string text = ShownText(documented);
  RunOnWindowThread([&] {
    if (closing_.load(std::memory_order_acquire)) return;
    ++boxes_;
    lastBox_ = text;
    state_ = "box";
    WriteReport();
    MessageBoxW(ModalOwner(), Utf8ToWide(text).c_str(), MessageBoxCaptionW().c_str(),
                MB_OK | MB_ICONEXCLAMATION);
    state_ = "ready";
    WriteReport();
  });
}

bool QuilletPromToolDlg::Confirm(const std::string& documented) {
  std::string text = ShownText(documented);
  // The upgrade question is followed by the file it would send, so the operator sees what
  // is about to replace the programmer's firmware.
  if (documented.rfind(kUpgradeQuestion, 0) == 0 && g_upgradeLength > 0)
    text += "\n\n" + Filled(UiTextShown(UiText::kUpgradeFileLine), g_upgradePath,
                            std::to_string(g_upgradeLength));
  return AskOnWindowThread(
      [&] {
        if (closing_.load(std::memory_order_acquire)) return false;
        state_ = "confirm";
        WriteReport();
        const int answer = MessageBoxW(ModalOwner(), Utf8ToWide(text).c_str(),
                                       MessageBoxCaptionW().c_str(), MB_OKCANCEL | MB_ICONQUESTION);
        state_ = "ready";
        WriteReport();
        return answer == IDOK;
      },
      [] { return false; });
}

FileChoice QuilletPromToolDlg::ChooseFile(const std::string& documented) {
  const std::string filter = ShownText(documented);
  return AskOnWindowThread(
      [&]() -> FileChoice {
        if (closing_.load(std::memory_order_acquire)) return {};
        // The filter's documented form "name|pattern|...|" is the system's, with NULs.
        std::wstring pairs = Utf8ToWide(filter);
        for (wchar_t& c : pairs)
          if (c == L'|') c = L'\0';
        pairs.push_back(L'\0');
        std::vector<wchar_t> file(32768, L'\0');
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = ModalOwner();
        ofn.lpstrFilter = pairs.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = static_cast<DWORD>(file.size());
        ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                    OFN_NOCHANGEDIR;
        const std::string before = state_;
        state_ = "file";
        WriteReport();
        const BOOL chosen = GetOpenFileNameW(&ofn);
        state_ = before;
        WriteReport();
        if (!chosen) return {};
        FileChoice choice;
        choice.accepted = true;
        choice.path = WideToUtf8(file.data());
        choice.fileName = WideToUtf8(file.data() + ofn.nFileOffset);
        return choice;
      },
      [] { return FileChoice{}; });
}

void QuilletPromToolDlg::RunPairDialog(FileDialog& dialog) {
  RunOnWindowThread([&] {
    if (closing_.load(std::memory_order_acquire)) {
      dialog.OnCancel();  // nothing opens once closing began; the dialog ends cancelled
      return;
    }
    const std::vector<DWORD> pair = BuildDialogTemplateEx(*FindDialogTemplate(rid::kPairDialog));
    PairDialogRun run(dialog, modals_, [this] { WriteReport(); });
    state_ = "pair";
    WriteReport();
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                            reinterpret_cast<LPCDLGTEMPLATEW>(pair.data()), ModalOwner(),
                            PairDialogProc, reinterpret_cast<LPARAM>(&run));
    state_ = "ready";
    WriteReport();
  });
}

// ---- progress and information window ------------------------------------------------------

void QuilletPromToolDlg::SetProgressRange(int low, int high) {
  RunOnWindowThread(
      [&] { SendDlgItemMessageW(hwnd_, rid::kProgress, PBM_SETRANGE, 0, MAKELPARAM(low, high)); });
}

void QuilletPromToolDlg::SetProgressPos(int pos) {
  RunOnWindowThread(
      [&] { SendDlgItemMessageW(hwnd_, rid::kProgress, PBM_SETPOS, static_cast<WPARAM>(pos), 0); });
}

void QuilletPromToolDlg::RefreshInfoWindow() {
  RunOnWindowThread([&] { ShowInfoDelta(); });
}

void QuilletPromToolDlg::ShowInfoDelta() {
  const HWND edit = GetDlgItem(hwnd_, rid::kInfoWindow);
  // Only what changed goes into the edit, so a line costs the same however long the log
  // has grown; the edit then scrolls to its bottom.
  InfoTextDelta delta = TakeInfoTextDelta(infoCursor_);
  if (delta.reset) SetWindowTextW(edit, L"");
  if (!delta.text.empty()) {
    const LRESULT end = GetWindowTextLengthW(edit);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), end);
    const std::wstring wide = Utf8ToWide(delta.text);
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
  WriteReport();
}

// ---- --report -----------------------------------------------------------------------------

void QuilletPromToolDlg::WriteReport() {
  if (options_.reportPath.empty() || hwnd_ == nullptr) return;
  std::string text = "state=" + state_ + "\n";
  text += "percent=" + ControlText(rid::kPercentLabel) + "\n";
  text += "checksum=" + ControlText(rid::kChecksumLabel) + "\n";
  text += "firmware=" + ControlText(rid::kFirmwarePath) + "\n";
  text += "boot=" + ControlText(rid::kBootPath) + "\n";
  text += "app=" + ControlText(rid::kAppPath) + "\n";
  text += "chip=" + ControlText(rid::kChipList) + "\n";
  text += "boxes=" + std::to_string(boxes_) + "\n";
  text += "last_box=" + OneLine(lastBox_) + "\n";
  text += "about_runs=" + std::to_string(aboutRuns_) + "\n";
  const HWND modal = modals_.empty() ? nullptr : modals_.back();
  text += "modal=" + WindowTextUtf8(modal) + "\n";
  // Screen centres of the controls, for a test that clicks them.
  auto centres = [&text](HWND dialog, const char* prefix) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      const int id = GetDlgCtrlID(c);
      RECT r;
      if (id <= 0 || id == 0xFFFF || !GetWindowRect(c, &r)) continue;
      text += std::string(prefix) + " " + std::to_string(id) + " " +
              std::to_string((r.left + r.right) / 2) + " " +
              std::to_string((r.top + r.bottom) / 2) + "\n";
    }
  };
  centres(hwnd_, "control");
  if (modal != nullptr) centres(modal, "modal_control");
  text += "log=" + OneLine(ControlText(rid::kInfoWindow)) + "\n";

  // Replaced whole, so that a reader never sees half a report.
  const std::wstring path = Utf8ToWide(options_.reportPath);
  const std::wstring temp = path + L".tmp";
  const HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}
