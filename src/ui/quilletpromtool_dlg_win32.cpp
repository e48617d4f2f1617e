#include "ui/quilletpromtool_dlg_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "core/resource_ids.h"
#include "core/texts.h"
#include "core/utf16_win32.h"
#include "ui/dialog_template.h"
#include "ui/dialog_template_win32.h"
#include "ui/own_controls.h"
#include "ui/screenshot_win32.h"
#include "window/screen_fit.h"
#include "window/window_texts.h"

namespace {

constexpr UINT kCallMessage = WM_APP + 1;        // lParam: a const std::function<void()>* to run
constexpr UINT kArrivalMessage = WM_APP + 2;     // arrivals are pending
constexpr UINT kDropMessage = WM_APP + 3;        // a drop waits in dropped_
constexpr UINT kPressPreset = WM_APP + 4;        // the pair dialog presses its preset button
constexpr UINT kShowFocusMessage = WM_APP + 5;   // wParam: a control that took the focus
constexpr UINT kTestDpiMessage = WM_APP + 6;     // wParam: the DPI of Options::dpiChange
constexpr UINT kShownMessage = WM_APP + 7;       // the dialog is on the screen
constexpr UINT kPostedCallMessage = WM_APP + 8;  // wParam: a call of posted_ to run
constexpr UINT kAboutCommand = 0x0010;           // the system menu's About item
constexpr UINT_PTR kStatusTimer = 1;
constexpr int kAppIconId = 101;  // quilletpromtool_win32.rc
constexpr int kFirstQuestionButton = 100;

// The window whose controls a focus change may have to scroll into view (one main dialog
// a process).
HWND g_focusWatched = nullptr;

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

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
         " " + std::to_string(r.bottom);
}

RECT WorkAreaOf(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  return info.rcWork;
}

// Centres w over owner (on owner's monitor's work area when there is none), kept inside
// that work area.
void CentreOver(HWND w, HWND owner) {
  RECT r, over;
  GetWindowRect(w, &r);
  const HMONITOR monitor = owner != nullptr ? MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST)
                                            : MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY);
  const RECT work = WorkAreaOf(monitor);
  if (owner == nullptr || !GetWindowRect(owner, &over)) over = work;
  const PixelRect at =
      CentredOver({r.right - r.left, r.bottom - r.top}, ToPixelRect(over), ToPixelRect(work));
  SetWindowPos(w, nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HICON AppIcon(int size) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconId),
                                       IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// The window's own modal windows, innermost last; each removes itself when it goes.
struct ModalRun {
  std::vector<HWND>& modals;
  std::function<void(HWND)> opened;
  void Opened(HWND hwnd) {
    modals.push_back(hwnd);
    if (opened) opened(hwnd);
  }
  void Closed(HWND hwnd) {
    if (!modals.empty() && modals.back() == hwnd) modals.pop_back();
  }
};

// The pair dialog (156) while it is shown: its handlers are FileDialog's.
struct PairDialogRun : PairDialogView {
  PairDialogHandlers& logic;
  ModalRun modal;
  std::function<void(int button, const std::function<void()>& handler)> load;
  std::function<void()> pressPreset;  // empty without a preset
  HWND hwnd = nullptr;
  PairDialogRun(PairDialogHandlers& l, ModalRun m) : logic(l), modal(std::move(m)) {}
  void SetEditText(int id, const std::string& text) override {
    SetDlgItemTextW(hwnd, id, Utf8ToWide(text).c_str());
  }
};

INT_PTR CALLBACK PairDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    auto* run = reinterpret_cast<PairDialogRun*>(lParam);
    run->hwnd = hwnd;
    CentreOver(hwnd, GetWindow(hwnd, GW_OWNER));
    run->modal.Opened(hwnd);
    if (run->pressPreset) PostMessageW(hwnd, kPressPreset, 0, 0);
    return TRUE;
  }
  auto* run = reinterpret_cast<PairDialogRun*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (run == nullptr) return FALSE;
  if (message == WM_DESTROY) {
    run->modal.Closed(hwnd);
    return FALSE;
  }
  if (message == kPressPreset) {
    run->pressPreset();
    return TRUE;
  }
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case rid::kPairBootLoad:
      run->load(rid::kPairBootLoad, [run] { run->logic.OnBootLoad(*run); });
      return TRUE;
    case rid::kPairAppLoad:
      run->load(rid::kPairAppLoad, [run] { run->logic.OnAppLoad(*run); });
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

INT_PTR CALLBACK AboutDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    CentreOver(hwnd, GetWindow(hwnd, GW_OWNER));
    // The template's icon control shows the program's icon.
    for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        SendMessageW(c, STM_SETICON, reinterpret_cast<WPARAM>(AppIcon(32)), 0);
    }
    reinterpret_cast<ModalRun*>(lParam)->Opened(hwnd);
    return TRUE;
  }
  auto* run = reinterpret_cast<ModalRun*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (message == WM_DESTROY && run != nullptr) {
    run->Closed(hwnd);
    return FALSE;
  }
  // "OK", Esc and the close box end it; it has no handlers of its own.
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(hwnd, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

// The smallest unnamed group box of the template around the BOOT/APP load button: where a
// dropped file is meant for the pair.
RECT PairAreaUnits() {
  const DialogTemplate& main = *FindDialogTemplate(rid::kMainDialog);
  const ControlTemplate* load = nullptr;
  for (const ControlTemplate& c : main.controls)
    if (c.id == rid::kLoadPair) load = &c;
  RECT best{};
  for (const ControlTemplate& c : main.controls) {
    if (load == nullptr || c.kind != ControlKind::kGroupBox || c.id != kNoControlId) continue;
    const bool around = c.x <= load->x && c.y <= load->y &&
                        c.x + c.width >= load->x + load->width &&
                        c.y + c.height >= load->y + load->height;
    const bool smaller =
        best.right == 0 || c.width * c.height < (best.right - best.left) * (best.bottom - best.top);
    if (around && smaller) best = RECT{c.x, c.y, c.x + c.width, c.y + c.height};
  }
  return best;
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
    : WindowSurface(MakeSettingsFileStore(DefaultSettingsPath())),
      choice_(std::move(choice)),
      options_(std::move(options)),
      posted_(std::make_shared<PostedCalls>(kPostedCallMessage)) {
  pumpWake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

QuilletPromToolDlg::~QuilletPromToolDlg() {
  // Normally stopped in CloseNow; here only when the dialog never ran.
  BeginClosing();
  StopArrivalWatch();
  StopSession();
  if (iconLarge_) DestroyIcon(iconLarge_);
  if (iconSmall_) DestroyIcon(iconSmall_);
  CloseHandle(pumpWake_);
}

INT_PTR QuilletPromToolDlg::DoModal() {
  // Made at the design size; OnInitDialog lays it out for its monitor.
  template_ = BuildDialogTemplateEx(*FindDialogTemplate(rid::kMainDialog), kOwnControls);
  const INT_PTR result = DialogBoxIndirectParamW(
      GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(template_.data()), nullptr,
      DialogProc, reinterpret_cast<LPARAM>(this));
  // The window is gone: calls posted and not run are freed, later ones dropped.
  posted_->Close();
  return result;
}

QuilletPromToolDlg::Poster QuilletPromToolDlg::WindowThreadPoster() const {
  return [posted = posted_](std::function<void()> call) { posted->Post(std::move(call)); };
}

INT_PTR CALLBACK QuilletPromToolDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    auto* self = reinterpret_cast<QuilletPromToolDlg*>(lParam);
    self->hwnd_ = hwnd;
    self->windowThread_ = GetCurrentThreadId();
    self->posted_->Open(hwnd);
  }
  auto* self = reinterpret_cast<QuilletPromToolDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  return self == nullptr ? FALSE : self->OnMessage(message, wParam, lParam);
}

INT_PTR QuilletPromToolDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      if (!OnInitDialog()) {
        // A thread that could not be created has been reported in a box already.
        BeginClosing();
        EndDialog(hwnd_, kStartFailed);
        return TRUE;
      }
      // The first control of the reading order has the focus, not "退出".
      SetFocus(GetDlgItem(hwnd_, ReadingOrder().front()));
      return FALSE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDCANCEL || id == IDOK) {
        OnExitCommand(id);
        return TRUE;
      }
      if (HIWORD(wParam) == BN_CLICKED && IsCommandControl(id)) {
        OnControlClicked(id);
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
    case WM_HELP:  // F1: the About box from the keyboard
      OnAbout();
      return TRUE;
    case WM_TIMER:
      if (wParam == kStatusTimer) RefreshConnectionStatus();
      return TRUE;
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      return TRUE;
    case kDropMessage:
      HandleDrop(std::exchange(dropped_, {}), droppedOnPair_);
      WriteReport();
      return TRUE;
    case kCallMessage:
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      return TRUE;
    case kPostedCallMessage:
      posted_->Run(wParam);
      return TRUE;
    case kArrivalMessage:
      if (session() && !closing()) {
        session()->HandleArrivalEvents();
        RefreshConnectionStatus(/*force=*/true);
      }
      SetEvent(arrivalHandled_);
      return TRUE;
    case WM_DPICHANGED:
      layout_.OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      WriteReport();
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
      return TRUE;
    case kShownMessage:
      if (state_ == "starting") SetState("ready");
      return TRUE;
    case kTestDpiMessage:
      SendTestDpiChange(static_cast<int>(wParam));
      return TRUE;
    case WM_VSCROLL:
    case WM_HSCROLL:
      // The dialog's own scroll bars only (a control's come with its handle).
      if (lParam != 0) return FALSE;
      if (layout_.OnScroll(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam)))
        WriteReport();
      return TRUE;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // Turned right is positive: towards the end, where the forward wheel's is negative.
      const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
      const bool vertical = message == WM_MOUSEWHEEL;
      if (!layout_.OnWheel(vertical ? SB_VERT : SB_HORZ, vertical ? delta : -delta)) return FALSE;
      WriteReport();
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
      return TRUE;
    }
    case kShowFocusMessage:
      if (layout_.ShowControl(reinterpret_cast<HWND>(wParam))) WriteReport();
      return TRUE;
    case WM_DESTROY:
      if (focusHook_ != nullptr) UnhookWindowsHookEx(focusHook_);
      focusHook_ = nullptr;
      g_focusWatched = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

bool QuilletPromToolDlg::OnInitDialog() {
  // Laid out for the monitor it opens on (the one under the mouse pointer), centred there.
  if (layout_.Attach(hwnd_, *FindDialogTemplate(rid::kMainDialog), kOwnControls)) {
    POINT cursor{};
    GetCursorPos(&cursor);
    const RECT work = WorkAreaOf(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY));
    layout_.FitTo(layout_.dpi(), work, nullptr);
    g_focusWatched = hwnd_;
    focusHook_ = SetWindowsHookExW(WH_CBT, FocusHook, nullptr, GetCurrentThreadId());
  } else {
    CentreOver(hwnd_, nullptr);
  }
  iconLarge_ = AppIcon(GetSystemMetrics(SM_CXICON));
  iconSmall_ = AppIcon(GetSystemMetrics(SM_CXSMICON));
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(iconLarge_));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(iconSmall_));
  // The About item, after a separator, at the end of the system menu.
  const char* aboutText = FindStringResource(rid::kAboutMenuString);
  if (HMENU menu = GetSystemMenu(hwnd_, FALSE); menu != nullptr && aboutText && *aboutText) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kAboutCommand, Utf8ToWide(CaptionText(aboutText)).c_str());
  }
  // The log has no length limit (the edit's default is 32K characters); its context menu
  // is ours, with "save log as".
  SendDlgItemMessageW(hwnd_, rid::kInfoWindow, EM_SETLIMITTEXT, 0, 0);
  SetWindowSubclass(GetDlgItem(hwnd_, rid::kInfoWindow), InfoEditProc, 1,
                    reinterpret_cast<DWORD_PTR>(this));
  // The status line tells its tooltip (SS_NOTIFY lets the mouse reach it).
  const HWND status = GetDlgItem(hwnd_, kStatusLineId);
  SetWindowLongW(status, GWL_STYLE, GetWindowLongW(status, GWL_STYLE) | SS_NOTIFY);
  AddToolTips();
  ApplyReadingOrder();
  DragAcceptFiles(hwnd_, TRUE);

  // Device monitor, control start states, worker and receive thread.
  CreateSession(std::move(choice_), Timing{});
  if (!StartSession()) return false;
  StartArrivalWatch();
  SetTimer(hwnd_, kStatusTimer, static_cast<UINT>(StatusPollInterval().count()), nullptr);
  // Ready once shown, which the dialog manager does after this returns: a test that
  // clicks as soon as the report says ready then reaches the window.
  PostMessageW(hwnd_, kShownMessage, 0, 0);
  if (!options_.dropPaths.empty()) {
    RECT info;
    GetWindowRect(GetDlgItem(hwnd_, rid::kInfoWindow), &info);
    POINT at{(info.left + info.right) / 2, (info.top + info.bottom) / 2};
    ScreenToClient(hwnd_, &at);
    PostDrop(options_.dropPaths, at);
  }
  if (options_.dpiChange > 0) PostMessageW(hwnd_, kTestDpiMessage, options_.dpiChange, 0);
  return true;
}

void QuilletPromToolDlg::AddToolTips() {
  toolTips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  // Long tips wrap (and "\n" breaks a line) at this width.
  SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, 480);
  auto add = [this](HWND control, const std::string& text) {
    std::wstring wide = Utf8ToWide(text);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = hwnd_;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = wide.data();
    SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  };
  for (int id : ControlIds()) {
    if (const std::optional<Msg> tip = ToolTipOf(id)) add(GetDlgItem(hwnd_, id), TextOf(*tip));
  }
  add(GetDlgItem(hwnd_, kStatusLineId), "");
}

void QuilletPromToolDlg::ApplyReadingOrder() {
  // Tab follows the window order: the controls of the reading order go first, in it.
  HWND previous = HWND_TOP;
  for (int id : ReadingOrder()) {
    const HWND control = GetDlgItem(hwnd_, id);
    SetWindowPos(control, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control;
  }
}

void QuilletPromToolDlg::OnExitCommand(int id) {
  // The dialog manager turns Enter into the default button's command, "退出": typed into
  // an edit or on a check box it must not end the window and lose the operator's work.
  // Enter quits only when "退出" itself has the focus.
  const bool enter = (GetKeyState(VK_RETURN) & 0x8000) != 0;
  if (enter && GetFocus() != GetDlgItem(hwnd_, id)) return;
  if (!RequestClose()) {
    WriteReport();
    return;
  }
  CloseNow();
}

void QuilletPromToolDlg::CloseNow() {
  if (!options_.screenshotPath.empty()) SaveWindowPng(hwnd_, options_.screenshotPath);
  SetState("closing");
  StopArrivalWatch();
  StopSession();
  SetState("closed");
  EndDialog(hwnd_, IDCANCEL);
}

void QuilletPromToolDlg::OnClosingBegan() {
  KillTimer(hwnd_, kStatusTimer);
}

void QuilletPromToolDlg::OnAbout() {
  if (closing()) return;
  const std::vector<DWORD> about = BuildDialogTemplateEx(*FindDialogTemplate(rid::kAboutDialog));
  ModalRun run{modals_, [this](HWND) { WriteReport(); }};
  ++aboutRuns_;
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                          reinterpret_cast<LPCDLGTEMPLATEW>(about.data()), ModalOwner(),
                          AboutDialogProc, reinterpret_cast<LPARAM>(&run));
  WriteReport();
}

// ---- layout, scrolling and DPI changes ------------------------------------------------------

LRESULT CALLBACK QuilletPromToolDlg::FocusHook(int code, WPARAM wParam, LPARAM lParam) {
  // A control that takes the focus (Tab, a mnemonic, a click) is scrolled into view once
  // it has it.
  if (code == HCBT_SETFOCUS && g_focusWatched != nullptr) {
    HWND w = reinterpret_cast<HWND>(wParam);
    while (w != nullptr && IsChild(g_focusWatched, w) && GetParent(w) != g_focusWatched)
      w = GetParent(w);
    if (w != nullptr && IsChild(g_focusWatched, w))
      PostMessageW(g_focusWatched, kShowFocusMessage, reinterpret_cast<WPARAM>(w), 0);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void QuilletPromToolDlg::SendTestDpiChange(int dpi) {
  // What the system sends when the window moves to a monitor of this DPI: the window's
  // rectangle scaled by the ratio of the DPIs, at its place.
  RECT r;
  GetWindowRect(hwnd_, &r);
  const int now = static_cast<int>(layout_.dpi());
  RECT suggested{r.left, r.top, r.left + MulDiv(r.right - r.left, dpi, now),
                 r.top + MulDiv(r.bottom - r.top, dpi, now)};
  SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

// ---- drops and the information window's menu ----------------------------------------------

void QuilletPromToolDlg::OnDropFiles(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    const UINT n = DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
    paths.push_back(WideToUtf8(path.c_str(), static_cast<int>(n)));
  }
  POINT at{};
  DragQueryPoint(drop, &at);
  DragFinish(drop);
  if (paths.empty() || closing()) return;
  // Where the pair's area stands in the client area, as laid out and scrolled.
  RECT area = PairAreaUnits();
  if (layout_.attached()) {
    area = layout_.UnitsToClient(area);
  } else {
    MapDialogRect(hwnd_, &area);
  }
  dropped_ = std::move(paths);
  droppedOnPair_ = PtInRect(&area, at) != FALSE;
  // Handled once the drop has returned, so that the program the file came from is not
  // kept waiting while a box of the load is open.
  PostMessageW(hwnd_, kDropMessage, 0, 0);
}

void QuilletPromToolDlg::PostDrop(const std::vector<std::string>& paths, POINT at) {
  // DROPFILES followed by the wide names, each ending with a NUL, and one NUL more.
  std::wstring names;
  for (const std::string& p : paths) names += Utf8ToWide(p) + L'\0';
  names += L'\0';
  const SIZE_T bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  const HGLOBAL memory = GlobalAlloc(GHND, bytes);
  if (memory == nullptr) return;
  auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
  files->pFiles = sizeof(DROPFILES);
  files->pt = at;
  files->fNC = FALSE;
  files->fWide = TRUE;
  std::copy(names.begin(), names.end(),
            reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(files) + sizeof(DROPFILES)));
  GlobalUnlock(memory);
  PostMessageW(hwnd_, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

LRESULT CALLBACK QuilletPromToolDlg::InfoEditProc(HWND edit, UINT message, WPARAM wParam,
                                                  LPARAM lParam, UINT_PTR, DWORD_PTR self) {
  if (message == WM_CONTEXTMENU) {
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (at.x == -1 && at.y == -1) {  // from the keyboard: at the edit's corner
      RECT r;
      GetWindowRect(edit, &r);
      at = {r.left + 8, r.top + 8};
    }
    reinterpret_cast<QuilletPromToolDlg*>(self)->ShowInfoMenu(at);
    return 0;
  }
  return DefSubclassProc(edit, message, wParam, lParam);
}

void QuilletPromToolDlg::ShowInfoMenu(POINT at) {
  enum : UINT { kCopy = 1, kSelectAll, kSave };
  const HWND edit = GetDlgItem(hwnd_, rid::kInfoWindow);
  DWORD from = 0, to = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  const HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | (from == to ? MF_GRAYED : 0), kCopy,
              Utf8ToWide(TextOf(Msg::kMenuCopy)).c_str());
  AppendMenuW(menu, MF_STRING, kSelectAll, Utf8ToWide(TextOf(Msg::kMenuSelectAll)).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kSave, Utf8ToWide(TextOf(Msg::kSaveLogAs)).c_str());
  const UINT chosen =
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
  DestroyMenu(menu);
  if (chosen == kCopy) SendMessageW(edit, WM_COPY, 0, 0);
  if (chosen == kSelectAll) SendMessageW(edit, EM_SETSEL, 0, -1);
  if (chosen == kSave) SaveLogAs();
  WriteReport();
}

// ---- arrivals ----------------------------------------------------------------------------

void QuilletPromToolDlg::StartArrivalWatch() {
  ArrivalMonitor* arrival = session() ? session()->arrival() : nullptr;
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

// ---- the window thread ---------------------------------------------------------------------

bool QuilletPromToolDlg::OnWindowThread() const {
  return GetCurrentThreadId() == windowThread_;
}

void QuilletPromToolDlg::CallOnWindowThread(const std::function<void()>& call) {
  if (hwnd_ != nullptr) SendMessageW(hwnd_, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}

void QuilletPromToolDlg::WakePump() {
  SetEvent(pumpWake_);
}

void QuilletPromToolDlg::PumpUntil(const std::atomic<bool>& done) {
  // Sent messages are delivered inside the wait; nothing else is taken off the queue.
  while (!done.load(std::memory_order_acquire)) {
    if (MsgWaitForMultipleObjectsEx(1, &pumpWake_, INFINITE, QS_SENDMESSAGE, 0) != WAIT_OBJECT_0) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
}

HWND QuilletPromToolDlg::ModalOwner() const {
  for (auto it = modals_.rbegin(); it != modals_.rend(); ++it)
    if (IsWindow(*it)) return *it;
  return hwnd_;
}

// ---- controls by id -----------------------------------------------------------------------

std::vector<int> QuilletPromToolDlg::ControlIds() const {
  std::vector<int> ids;
  for (const ControlTemplate& c : FindDialogTemplate(rid::kMainDialog)->controls)
    if (c.id != kNoControlId) ids.push_back(c.id);
  return ids;
}

bool QuilletPromToolDlg::ReadChecked(int id) {
  return IsDlgButtonChecked(hwnd_, id) == BST_CHECKED;
}

void QuilletPromToolDlg::WriteChecked(int id, bool checked) {
  CheckDlgButton(hwnd_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

std::string QuilletPromToolDlg::ReadText(int id) {
  return WindowTextUtf8(GetDlgItem(hwnd_, id));
}

void QuilletPromToolDlg::WriteText(int id, const std::string& text) {
  const HWND control = GetDlgItem(hwnd_, id);
  SetWindowTextW(control, Utf8ToWide(text).c_str());
  if (id == rid::kFirmwarePath || id == rid::kBootPath || id == rid::kAppPath) {
    // A path shows its file name: the end of the text is what tells files apart.
    const LRESULT end = GetWindowTextLengthW(control);
    SendMessageW(control, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(control, EM_SCROLLCARET, 0, 0);
  }
  WriteReport();
}

bool QuilletPromToolDlg::ReadEnabled(int id) {
  const HWND w = GetDlgItem(hwnd_, id);
  return w != nullptr && IsWindowEnabled(w) != FALSE;
}

void QuilletPromToolDlg::WriteEnabled(int id, bool enabled) {
  EnableWindow(GetDlgItem(hwnd_, id), enabled ? TRUE : FALSE);
}

void QuilletPromToolDlg::FillChipList(const std::vector<std::string>& names) {
  SendDlgItemMessageW(hwnd_, rid::kChipList, CB_RESETCONTENT, 0, 0);
  for (const std::string& name : names) {
    const std::wstring wide = Utf8ToWide(name);
    SendDlgItemMessageW(hwnd_, rid::kChipList, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(wide.c_str()));
  }
  SendDlgItemMessageW(hwnd_, rid::kChipList, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

int QuilletPromToolDlg::ReadChipIndex() {
  const LRESULT sel = SendDlgItemMessageW(hwnd_, rid::kChipList, CB_GETCURSEL, 0, 0);
  return sel == CB_ERR ? -1 : static_cast<int>(sel);
}

void QuilletPromToolDlg::SelectChip(int index) {
  const LRESULT count = SendDlgItemMessageW(hwnd_, rid::kChipList, CB_GETCOUNT, 0, 0);
  const WPARAM sel = index >= 0 && index < count ? static_cast<WPARAM>(index) : WPARAM(-1);
  SendDlgItemMessageW(hwnd_, rid::kChipList, CB_SETCURSEL, sel, 0);
}

void QuilletPromToolDlg::WriteProgressRange(int low, int high) {
  SendDlgItemMessageW(hwnd_, rid::kProgress, PBM_SETRANGE, 0, MAKELPARAM(low, high));
}

void QuilletPromToolDlg::WriteProgressPos(int pos) {
  SendDlgItemMessageW(hwnd_, rid::kProgress, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void QuilletPromToolDlg::AppendLog(const std::string& text, bool reset) {
  const HWND edit = GetDlgItem(hwnd_, rid::kInfoWindow);
  if (reset) SetWindowTextW(edit, L"");
  if (!text.empty()) {
    const LRESULT end = GetWindowTextLengthW(edit);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), end);
    const std::wstring wide = Utf8ToWide(text);
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  SendMessageW(edit, WM_VSCROLL, SB_BOTTOM, 0);
  WriteReport();
}

std::string QuilletPromToolDlg::ShownLogText() {
  return ReadText(rid::kInfoWindow);
}

void QuilletPromToolDlg::ShowStatus(const std::string& text, const std::string& toolTip) {
  const HWND status = GetDlgItem(hwnd_, kStatusLineId);
  SetWindowTextW(status, Utf8ToWide(text).c_str());
  std::wstring tip = Utf8ToWide(toolTip);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(status);
  tool.lpszText = tip.data();
  if (toolTips_) SendMessageW(toolTips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  shownStatus_ = text;
  WriteReport();
}

// ---- boxes and choosers ---------------------------------------------------------------------

void QuilletPromToolDlg::ShowMessage(const std::string& text) {
  ++boxes_;
  lastBox_ = text;
  SetState("box");
  MessageBoxW(ModalOwner(), Utf8ToWide(text).c_str(), MessageBoxCaptionW().c_str(),
              MB_OK | MB_ICONEXCLAMATION);
  SetState("ready");
}

bool QuilletPromToolDlg::ShowConfirmation(const std::string& text) {
  SetState("confirm");
  const int answer = MessageBoxW(ModalOwner(), Utf8ToWide(text).c_str(),
                                 MessageBoxCaptionW().c_str(), MB_OKCANCEL | MB_ICONQUESTION);
  SetState("ready");
  return answer == IDOK;
}

namespace {

struct QuestionRun {
  const WindowQuestion& question;
  ModalRun modal;
  bool withdrawn = false;
};

HRESULT CALLBACK QuestionCallback(HWND hwnd, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  auto* run = reinterpret_cast<QuestionRun*>(data);
  switch (notification) {
    case TDN_CREATED:
      // Centred over its owner by the task dialog itself only sometimes: asked from the close
      // box (Wine), it stood at the owner's top-left corner.
      CentreOver(hwnd, GetWindow(hwnd, GW_OWNER));
      run->modal.Opened(hwnd);
      break;
    case TDN_DESTROYED:
      run->modal.Closed(hwnd);
      break;
    case TDN_TIMER:
      // The operation it asks about has ended: the question goes.
      if (!run->withdrawn && run->question.stillNeeded && !run->question.stillNeeded()) {
        run->withdrawn = true;
        PostMessageW(hwnd, TDM_CLICK_BUTTON, IDCANCEL, 0);
      }
      break;
    default:
      break;
  }
  return S_OK;
}

}  // namespace

int QuilletPromToolDlg::ShowQuestion(const WindowQuestion& question) {
  if (closing()) return -1;
  const std::wstring text = Utf8ToWide(question.text);
  const std::wstring caption = MessageBoxCaptionW();
  std::vector<std::wstring> labels;
  for (const std::string& b : question.buttons) labels.push_back(Utf8ToWide(b));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (size_t i = 0; i < labels.size(); ++i)
    buttons.push_back({kFirstQuestionButton + static_cast<int>(i), labels[i].c_str()});
  QuestionRun run{question, ModalRun{modals_, [this](HWND) { WriteReport(); }}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = ModalOwner();
  // Esc and the close box give no answer, which counts as the safe one; Enter takes the
  // safe button, the default.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW |
                   (question.stillNeeded ? TDF_CALLBACK_TIMER : 0);
  config.pszWindowTitle = caption.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = text.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = kFirstQuestionButton + question.safeIndex;
  config.pfCallback = QuestionCallback;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&run);
  lastQuestion_ = question.text;
  const std::string before = state_;
  SetState(asking() ? "close-question" : "question");
  int pressed = 0;
  const bool shown = SUCCEEDED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr));
  SetState(before == "close-question" || before == "question" ? "ready" : before.c_str());
  // The withdrawal presses IDCANCEL, which is no answer; a button the operator pressed
  // before that click was handled is the answer.
  const int index = pressed - kFirstQuestionButton;
  if (!shown || index < 0 || index >= static_cast<int>(buttons.size())) return -1;
  return index;
}

std::string QuilletPromToolDlg::RunChooser(bool save, const std::string& filter,
                                           const std::string& title, const std::string& folder,
                                           const std::string& suggested) {
  // The filter's documented form "name|pattern|...|" is the system's, with NULs.
  std::wstring pairs = Utf8ToWide(filter);
  for (wchar_t& c : pairs)
    if (c == L'|') c = L'\0';
  pairs.push_back(L'\0');
  const std::wstring wideTitle = Utf8ToWide(title);
  const std::wstring wideFolder = Utf8ToWide(folder);
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring name = Utf8ToWide(suggested);
  std::copy(name.begin(), name.end(), file.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = ModalOwner();
  ofn.lpstrFilter = pairs.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = wideTitle.c_str();
  ofn.lpstrInitialDir = wideFolder.empty() ? nullptr : wideFolder.c_str();
  ofn.lpstrDefExt = save ? L"txt" : nullptr;
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
              (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  chooserTitle_ = title;
  chooserFolder_ = folder;
  const std::string before = state_;
  SetState(save ? "save" : "file");
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  SetState(before.c_str());
  return chosen ? WideToUtf8(file.data()) : std::string();
}

FileChoice QuilletPromToolDlg::ShowOpenChooser(const OpenChooserRequest& request) {
  const std::string path = RunChooser(false, request.filter, request.title, request.folder, {});
  return path.empty() ? FileChoice{} : FileChoiceFor(path);
}

std::string QuilletPromToolDlg::ShowSaveChooser(const SaveChooserRequest& request) {
  return RunChooser(true, request.filterName + "|" + request.pattern + "|", request.title,
                    request.folder, request.suggestedName);
}

void QuilletPromToolDlg::ShowPairDialog(PairDialogHandlers& dialog,
                                        const std::optional<PairPreset>& preset) {
  if (closing()) {
    dialog.OnCancel();  // nothing opens once closing began; the dialog ends cancelled
    return;
  }
  const std::vector<DWORD> pair = BuildDialogTemplateEx(*FindDialogTemplate(rid::kPairDialog));
  PairDialogRun run(dialog, ModalRun{modals_, [this](HWND) { WriteReport(); }});
  run.load = [this](int button, const std::function<void()>& handler) {
    WithChooserFor(button, handler);
  };
  if (preset) {
    // A dropped file: its load button is pressed as soon as the dialog runs, with the
    // chooser answering that file; the operator goes on from there.
    run.pressPreset = [this, &run, preset = *preset] {
      PressWithChoice(preset.path, [&] {
        SendMessageW(run.hwnd, WM_COMMAND, MAKEWPARAM(preset.button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(run.hwnd, preset.button)));
      });
    };
  }
  SetState("pair");
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(pair.data()),
                          ModalOwner(), PairDialogProc, reinterpret_cast<LPARAM>(&run));
  SetState("ready");
}

// ---- --report -----------------------------------------------------------------------------

void QuilletPromToolDlg::SetState(const char* state) {
  state_ = state;
  WriteReport();
}

void QuilletPromToolDlg::RefuseStart(const std::string& text) {
  ++boxes_;
  lastBox_ = text;
  state_ = "refused";
  WriteReport();
  MessageBoxW(nullptr, Utf8ToWide(text).c_str(), MessageBoxCaptionW().c_str(),
              MB_OK | MB_ICONEXCLAMATION);
}

void QuilletPromToolDlg::WriteReport() {
  if (options_.reportPath.empty()) return;
  if (hwnd_ == nullptr) {
    // Refused before the window was made: what the box said.
    WriteReportFile("state=" + state_ + "\nboxes=" + std::to_string(boxes_) +
                    "\nlast_box=" + OneLine(lastBox_) + "\n");
    return;
  }
  std::string text = "state=" + state_ + "\n";
  text += "percent=" + ReadText(rid::kPercentLabel) + "\n";
  text += "checksum=" + ReadText(rid::kChecksumLabel) + "\n";
  text += "firmware=" + ReadText(rid::kFirmwarePath) + "\n";
  text += "boot=" + ReadText(rid::kBootPath) + "\n";
  text += "app=" + ReadText(rid::kAppPath) + "\n";
  text += "chip=" + ReadText(rid::kChipList) + "\n";
  text += "status=" + shownStatus_ + "\n";
  text += "chooser_title=" + chooserTitle_ + "\n";
  text += "chooser_folder=" + chooserFolder_ + "\n";
  text += "boxes=" + std::to_string(boxes_) + "\n";
  text += "last_box=" + OneLine(lastBox_) + "\n";
  text += "last_question=" + OneLine(lastQuestion_) + "\n";
  text += "about_runs=" + std::to_string(aboutRuns_) + "\n";
  const HWND modal = modals_.empty() ? nullptr : modals_.back();
  text += "modal=" + WindowTextUtf8(modal) + "\n";
  RECT r;
  // Where the open modal window stands (empty when none is open), to tell it is centred.
  text +=
      "modal_window=" + (modal != nullptr && GetWindowRect(modal, &r) ? RectText(r) : "") + "\n";
  GetWindowRect(hwnd_, &r);
  text += "window=" + RectText(r) + "\n";
  text +=
      "workarea=" + RectText(WorkAreaOf(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST))) + "\n";
  const HWND focus = GetFocus();
  text += "focus=" + std::to_string(focus != nullptr ? GetDlgCtrlID(focus) : 0) + "\n";
  text += "dpi=" + std::to_string(layout_.dpi()) + "\n";
  text += "font_points=" + std::to_string(layout_.fontPoints()) + "\n";
  // The part of the dialog in view, and each scroll bar: position, page, content.
  RECT client;
  GetClientRect(hwnd_, &client);
  MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&client), 2);
  text += "client=" + RectText(client) + "\n";
  for (const auto& [name, axis] :
       {std::pair{"hscroll", &layout_.horizontal()}, std::pair{"vscroll", &layout_.vertical()}}) {
    text += std::string(name) + "=" + std::to_string(axis->position) + " " +
            std::to_string(axis->page) + " " + std::to_string(axis->content) + "\n";
  }
  // Screen centres and rectangles of the controls, for a test that clicks them.
  auto controls = [&text](HWND dialog, const char* prefix) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      const int id = GetDlgCtrlID(c);
      RECT r;
      if (id <= 0 || id == 0xFFFF || !GetWindowRect(c, &r)) continue;
      text += std::string(prefix) + " " + std::to_string(id) + " " +
              std::to_string((r.left + r.right) / 2) + " " +
              std::to_string((r.top + r.bottom) / 2) + " " + RectText(r) + "\n";
    }
  };
  controls(hwnd_, "control");
  // The lines of the captions that wrap, as the controls lay them out.
  for (HWND c = GetWindow(hwnd_, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (const int lines = layout_.CaptionLines(c); lines > 0)
      text +=
          "caption_lines " + std::to_string(GetDlgCtrlID(c)) + " " + std::to_string(lines) + "\n";
  }
  if (modal != nullptr) controls(modal, "modal_control");
  text += "log=" + OneLine(ReadText(rid::kInfoWindow)) + "\n";
  WriteReportFile(text);
}

void QuilletPromToolDlg::WriteReportFile(const std::string& text) const {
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
