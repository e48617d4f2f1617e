#include "ui/fitted_layout_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/utf16_win32.h"

namespace {

// The smallest character height, in device pixels, that stays legible.
constexpr int kMinLegiblePixels = 11;
// DIALOG_DPI_CHANGE_BEHAVIORS' DDC_DISABLE_ALL: the dialog manager leaves DPI changes alone.
constexpr int kDialogDpiChangeDisableAll = 1;

// Functions of newer systems than the one the program is built for, when this one has
// them: the program still runs where they are missing.
template <typename Function>
Function User32Function(const char* name) {
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

int MetricForDpi(int index, UINT dpi) {
  using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
  static const auto forDpi = User32Function<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
  return forDpi != nullptr ? forDpi(index, dpi) : GetSystemMetrics(index);
}

// What a window of this style adds around its client area at dpi (scroll bars apart).
PixelSize FrameAround(HWND w, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = User32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  const DWORD style = static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & ~(WS_VSCROLL | WS_HSCROLL);
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(w, GWL_EXSTYLE));
  RECT r{0, 0, 0, 0};
  if (adjustForDpi == nullptr || !adjustForDpi(&r, style, FALSE, exStyle, dpi))
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return {r.right - r.left, r.bottom - r.top};
}

// The template's font at points on a screen of dpi, as the dialog manager makes it.
HFONT CreateDialogFont(const DialogTemplate& dialog, int points, UINT dpi) {
  const bool chinese = std::string_view(dialog.fontFace) == kChineseDialogFace;
  return CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                     FALSE, chinese ? GB2312_CHARSET : DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     Utf8ToWide(dialog.fontFace).c_str());
}

// A font's dialog base units: the average width of the Latin letters, rounded, and the
// character height.
PixelSize BaseUnitsOf(HFONT font) {
  const HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SIZE letters{};
  GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return {(letters.cx / 26 + 1) / 2, metrics.tmHeight};
}

PixelSize DialogPixels(const DialogTemplate& dialog, PixelSize base) {
  const PixelRect r = DialogUnitsToPixels(0, 0, dialog.width, dialog.height, base);
  return {r.width(), r.height()};
}

RECT WorkAreaOfMonitor(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  return info.rcWork;
}

}  // namespace

UINT WindowDpi(HWND w) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    if (const UINT dpi = getDpiForWindow(w); dpi != 0) return dpi;
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

PixelRect ToPixelRect(const RECT& r) {
  return {r.left, r.top, r.right, r.bottom};
}

FittedLayout::~FittedLayout() {
  if (font_) DeleteObject(font_);
}

bool FittedLayout::Attach(HWND dialog, const DialogTemplate& layout,
                          std::span<const ControlTemplate> extras) {
  // The dialog manager made the children in template order, the extras after them; each
  // keeps its template rectangle, in dialog units, for every later layout.
  std::vector<const ControlTemplate*> units;
  for (const ControlTemplate& c : layout.controls) units.push_back(&c);
  for (const ControlTemplate& c : extras) units.push_back(&c);
  std::vector<PlacedControl> placed;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    const size_t i = placed.size();
    const int id = GetDlgCtrlID(c);
    if (i >= units.size() || (units[i]->id == kNoControlId ? id != 0xFFFF : id != units[i]->id))
      return false;  // not the template's: the dialog manager's layout stays
    placed.push_back({c, units[i]});
  }
  if (placed.size() != units.size()) return false;
  dialog_ = dialog;
  layout_ = &layout;
  placed_ = std::move(placed);
  dpi_ = WindowDpi(dialog);
  // The dialog manager leaves DPI changes to this layout.
  if (const auto setBehavior =
          User32Function<BOOL(WINAPI*)(HWND, int, int)>("SetDialogDpiChangeBehavior")) {
    setBehavior(dialog, kDialogDpiChangeDisableAll, kDialogDpiChangeDisableAll);
  }
  return true;
}

void FittedLayout::FitTo(UINT dpi, const RECT& work, const POINT* at) {
  dpi_ = dpi;
  const PixelRect area = ToPixelRect(work);
  PixelSize frame = FrameAround(dialog_, dpi);
  for (int pass = 0; pass < 2; ++pass) {
    const PixelSize size = LayOut(dpi, work, frame);
    ShowLaidOut(at != nullptr
                    ? KeepInside({at->x, at->y, at->x + size.width, at->y + size.height}, area)
                    : CentredOver(size, area, area));
    // The frame the window really got decides: the system's for this DPI is only known
    // once it has it (and Wine keeps one scale for the frames of all its monitors).
    const PixelSize real = RealFrame();
    if (real.width == frame.width && real.height == frame.height) break;
    frame = real;
  }
}

PixelSize FittedLayout::RealFrame() const {
  RECT window, client;
  GetWindowRect(dialog_, &window);
  GetClientRect(dialog_, &client);
  PixelSize frame{(window.right - window.left) - client.right,
                  (window.bottom - window.top) - client.bottom};
  // Shown scroll bars are no part of the frame.
  for (const LONG bar : {OBJID_VSCROLL, OBJID_HSCROLL}) {
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    if (!GetScrollBarInfo(dialog_, bar, &info) || (info.rgstate[0] & STATE_SYSTEM_INVISIBLE))
      continue;
    if (bar == OBJID_VSCROLL) {
      frame.width -= info.rcScrollBar.right - info.rcScrollBar.left;
    } else {
      frame.height -= info.rcScrollBar.bottom - info.rcScrollBar.top;
    }
  }
  return frame;
}

PixelSize FittedLayout::LayOut(UINT dpi, const RECT& work, PixelSize frame) {
  const DialogTemplate& dialog = *layout_;
  const PixelSize available{work.right - work.left, work.bottom - work.top};
  const int perInch = static_cast<int>(dpi);
  const int smallest = std::max(1, (kMinLegiblePixels * 72 + perInch - 1) / perInch);
  const auto measure = [&](int points) {
    const HFONT font = CreateDialogFont(dialog, points, dpi);
    const PixelSize content = DialogPixels(dialog, BaseUnitsOf(font));
    DeleteObject(font);
    return PixelSize{content.width + frame.width, content.height + frame.height};
  };
  // Below the smallest legible size the dialog scrolls instead.
  fontPoints_ =
      LargestFittingFont(dialog.fontPoints, smallest, available, measure).value_or(smallest);
  const HFONT font = CreateDialogFont(dialog, fontPoints_, dpi);
  base_ = BaseUnitsOf(font);
  for (const PlacedControl& c : placed_)
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (font_) DeleteObject(font_);
  font_ = font;
  const PixelSize content = DialogPixels(dialog, base_);
  scrollX_.content = content.width;
  scrollY_.content = content.height;
  const PixelSize bars{MetricForDpi(SM_CXVSCROLL, dpi), MetricForDpi(SM_CYHSCROLL, dpi)};
  return FitWithScrollBars(content, frame, bars, available).window;
}

void FittedLayout::ShowLaidOut(const PixelRect& window) {
  // The bars of the last layout go first: what the new one needs is decided on the whole
  // client area.
  // (Only those shown: under Wine, hiding both bars of a window that had none hung the
  // dialog as it started.)
  const LONG style = GetWindowLongW(dialog_, GWL_STYLE);
  if (style & WS_VSCROLL) ShowScrollBar(dialog_, SB_VERT, FALSE);
  if (style & WS_HSCROLL) ShowScrollBar(dialog_, SB_HORZ, FALSE);
  SetWindowPos(dialog_, nullptr, window.left, window.top, window.width(), window.height(),
               SWP_NOZORDER | SWP_NOACTIVATE);
  SyncScrollBars();
  PlaceControls();
}

void FittedLayout::SyncScrollBars() {
  // The client area is what the window really got: a bar shown or hidden changes it, so a
  // second pass settles the other bar.
  for (int pass = 0; pass < 2; ++pass) {
    RECT client;
    GetClientRect(dialog_, &client);
    scrollX_.page = client.right;
    scrollY_.page = client.bottom;
    for (auto [bar, axis] : {std::pair{SB_HORZ, &scrollX_}, std::pair{SB_VERT, &scrollY_}}) {
      axis->position = ClampScrollPosition(*axis, axis->position);
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
      info.nMax = std::max(0, axis->content - 1);
      info.nPage = static_cast<UINT>(std::max(0, axis->page));
      info.nPos = axis->position;
      // All of the content in view: the bar goes.
      SetScrollInfo(dialog_, bar, &info, TRUE);
    }
  }
}

PixelRect FittedLayout::ContentRect(const ControlTemplate& unit) const {
  return DialogUnitsToPixels(unit.x, unit.y, unit.width, unit.height, base_);
}

namespace {

// A check box that wraps its caption: Windows breaks a word that does not fit at any
// character, Chinese words too ("BOOT文 / 件 APP文 / 件"), where the Qt dialog breaks only
// between words.
bool WrapsItsCaption(const ControlTemplate& c) {
  return c.kind == ControlKind::kAutoCheckBox && (c.style & cs::kMultiline) != 0;
}

std::wstring WindowTextOf(HWND w) {
  const int length = GetWindowTextLengthW(w);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), length + 1)));
  return text;
}

}  // namespace

int FittedLayout::LineHeight(HWND control) const {
  const HDC dc = GetDC(control);
  const HGDIOBJ old = SelectObject(dc, font_);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return std::max(1, static_cast<int>(metrics.tmHeight));
}

int FittedLayout::LinesAt(HWND control, int width) const {
  // The control's own measure: the height its caption takes at width, against one line's
  // (asked with all the room it could want).
  SIZE oneLine{32767, 0}, at{width, 0};
  if (!SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&oneLine)) ||
      !SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&at)))
    return 0;
  const int line = LineHeight(control);
  return 1 + std::max(0, static_cast<int>(at.cy - oneLine.cy) + line / 2) / line;
}

RECT FittedLayout::CaptionRect(const PlacedControl& c, RECT r) const {
  const ControlTemplate& u = *c.unit;
  const std::wstring caption = WindowTextOf(c.hwnd);
  // Its words are parted by a double space; broken between them, each takes a line.
  int words = 1;
  for (size_t at = caption.find(L"  "); at != std::wstring::npos;
       at = caption.find(L"  ", caption.find_first_not_of(L' ', at))) {
    if (caption.find_first_not_of(L' ', at) == std::wstring::npos) break;
    ++words;
  }
  SIZE oneLine{32767, 0};
  if (!SendMessageW(c.hwnd, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&oneLine))) return r;

  // The room it may take: left to a unit inside the innermost group box around it, right to
  // the next control on its rows (else the dialog's edge).
  int groupLeft = -1, rightUnits = layout_->width;
  for (const PlacedControl& other : placed_) {
    const ControlTemplate& o = *other.unit;
    if (&o == &u) continue;
    if (o.kind == ControlKind::kGroupBox) {
      if (o.x < u.x && u.x + u.width <= o.x + o.width && o.y <= u.y &&
          u.y + u.height <= o.y + o.height)
        groupLeft = std::max(groupLeft, o.x);
    } else if (o.y < u.y + u.height && u.y < o.y + o.height && o.x >= u.x + u.width) {
      rightUnits = std::min(rightUnits, o.x);
    }
  }
  const int leftUnits = groupLeft >= 0 ? std::min(u.x, groupLeft + 1) : u.x;
  const int width = r.right - r.left;
  const int leftRoom = DialogUnitsToPixels(0, 0, u.x - leftUnits, 0, base_).width();
  const int room = DialogUnitsToPixels(0, 0, rightUnits - leftUnits, 0, base_).width();
  // On one line where there is room; else broken only between its words, each whole: the
  // narrowest width at which the control lays it out so, taken from the room on its left
  // first. (Where even that is too little, its words stay whole and it reaches past its
  // room on the right.)
  const int lines = oneLine.cx <= room ? 1 : words;
  int needed = width;
  while (needed < oneLine.cx && LinesAt(c.hwnd, needed) > lines) ++needed;
  const int shift = std::min(std::max(0, needed - width), leftRoom);
  r.left -= shift;
  r.right = r.left + needed;
  return r;
}

int FittedLayout::CaptionLines(HWND control) const {
  const auto placed = std::find_if(placed_.begin(), placed_.end(),
                                   [control](const PlacedControl& c) { return c.hwnd == control; });
  if (placed == placed_.end() || !WrapsItsCaption(*placed->unit)) return 0;
  RECT box;
  GetClientRect(control, &box);
  return LinesAt(control, box.right);
}

void FittedLayout::PlaceControls() {
  for (const PlacedControl& c : placed_) {
    const ControlTemplate& u = *c.unit;
    RECT r = UnitsToClient({u.x, u.y, u.x + u.width, u.y + u.height});
    if (WrapsItsCaption(u)) r = CaptionRect(c, r);
    SetWindowPos(c.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  }
  InvalidateRect(dialog_, nullptr, TRUE);
}

bool FittedLayout::ScrollTo(int x, int y) {
  x = ClampScrollPosition(scrollX_, x);
  y = ClampScrollPosition(scrollY_, y);
  if (x == scrollX_.position && y == scrollY_.position) return false;
  scrollX_.position = x;
  scrollY_.position = y;
  SetScrollPos(dialog_, SB_HORZ, x, TRUE);
  SetScrollPos(dialog_, SB_VERT, y, TRUE);
  PlaceControls();
  return true;
}

bool FittedLayout::OnScroll(int bar, int request) {
  const ScrollAxis& axis = bar == SB_VERT ? scrollY_ : scrollX_;
  // A line is a line of text in either direction.
  const int line = std::max(1, base_.height);
  int to = axis.position;
  switch (request) {
    case SB_LINEUP:
      to = ScrollPositionAfter(axis, ScrollStep::kLineBack, line);
      break;
    case SB_LINEDOWN:
      to = ScrollPositionAfter(axis, ScrollStep::kLineForward, line);
      break;
    case SB_PAGEUP:
      to = ScrollPositionAfter(axis, ScrollStep::kPageBack, line);
      break;
    case SB_PAGEDOWN:
      to = ScrollPositionAfter(axis, ScrollStep::kPageForward, line);
      break;
    case SB_TOP:
      to = ScrollPositionAfter(axis, ScrollStep::kStart, line);
      break;
    case SB_BOTTOM:
      to = ScrollPositionAfter(axis, ScrollStep::kEnd, line);
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_TRACKPOS;
      GetScrollInfo(dialog_, bar, &info);
      to = ClampScrollPosition(axis, info.nTrackPos);
      break;
    }
    default:
      return false;
  }
  return bar == SB_VERT ? ScrollTo(scrollX_.position, to) : ScrollTo(to, scrollY_.position);
}

bool FittedLayout::OnWheel(int bar, int delta) {
  const ScrollAxis& axis = bar == SB_VERT ? scrollY_ : scrollX_;
  if (LastScrollPosition(axis) == 0) return false;
  UINT lines = 3;
  SystemParametersInfoW(bar == SB_VERT ? SPI_GETWHEELSCROLLLINES : SPI_GETWHEELSCROLLCHARS, 0,
                        &lines, 0);
  const int line = std::max(1, bar == SB_VERT ? base_.height : base_.width);
  const int perNotch = lines == WHEEL_PAGESCROLL ? axis.page : static_cast<int>(lines) * line;
  const int to = ScrollPositionAfterWheel(axis, delta, WHEEL_DELTA, perNotch);
  return bar == SB_VERT ? ScrollTo(scrollX_.position, to) : ScrollTo(to, scrollY_.position);
}

bool FittedLayout::ShowControl(HWND control) {
  for (const PlacedControl& c : placed_) {
    if (c.hwnd != control) continue;
    const PixelRect r = ContentRect(*c.unit);
    return ScrollTo(ScrollPositionShowing(scrollX_, r.left, r.right),
                    ScrollPositionShowing(scrollY_, r.top, r.bottom));
  }
  return false;
}

RECT FittedLayout::UnitsToClient(const RECT& units) const {
  // Where a control of these units stands now: the font's pixels, scrolled.
  const PixelRect r = DialogUnitsToPixels(units.left, units.top, units.right - units.left,
                                          units.bottom - units.top, base_);
  return {r.left - scrollX_.position, r.top - scrollY_.position, r.right - scrollX_.position,
          r.bottom - scrollY_.position};
}

void FittedLayout::OnDpiChanged(UINT dpi, const RECT& suggested) {
  // The window's DPI is the last one this message gave. The fit is made again for the
  // monitor of the suggested rectangle; the window takes the suggested place, and the
  // suggested size when the fit comes to it (the same font on both monitors), kept
  // inside the work area.
  if (dpi == 0) return;
  dpi_ = dpi;
  if (!attached()) {
    SetWindowPos(dialog_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  const RECT work = WorkAreaOfMonitor(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST));
  const POINT at{suggested.left, suggested.top};
  FitTo(dpi, work, &at);
}
