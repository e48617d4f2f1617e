// The main dialog's layout on Windows: its template's controls placed in pixels at the
// largest font with which the dialog fits the work area of its monitor at the monitor's
// DPI, and scrolled (window scroll bars, mouse wheel, focus) when even the smallest legible
// font does not fit. The arithmetic is the window layer's; this class applies it to the
// window.
#pragma once

#include <windows.h>

#include <span>
#include <vector>

#include "ui/dialog_template.h"
#include "window/screen_fit.h"
#include "window/scroll_position.h"

class FittedLayout {
 public:
  FittedLayout() = default;
  FittedLayout(const FittedLayout&) = delete;
  FittedLayout& operator=(const FittedLayout&) = delete;
  ~FittedLayout();

  // Takes over the layout of dialog, made by the dialog manager from dialog's template with
  // extras after its controls. False (the dialog manager's layout stays) when the dialog's
  // children are not the template's.
  bool Attach(HWND dialog, const DialogTemplate& layout, std::span<const ControlTemplate> extras);
  bool attached() const { return !placed_.empty(); }

  // Lays the dialog out for dpi and the work area work: at the top left at, else centred
  // on work.
  void FitTo(UINT dpi, const RECT& work, const POINT* at);
  // WM_DPICHANGED: the new DPI, the rectangle the system suggests.
  void OnDpiChanged(UINT dpi, const RECT& suggested);

  // The operator's scrolling; true when the view moved.
  bool OnScroll(int bar, int request);  // WM_VSCROLL (SB_VERT), WM_HSCROLL (SB_HORZ)
  bool OnWheel(int bar, int delta);     // delta: positive towards the start
  bool ShowControl(HWND control);       // a control that took the focus

  // A rectangle in dialog units where it stands in the client area, as the controls do.
  RECT UnitsToClient(const RECT& units) const;

  // How many lines a control's caption takes as the control lays it out (check boxes that
  // wrap it; 0 for others), for the tests.
  int CaptionLines(HWND control) const;

  UINT dpi() const { return dpi_; }
  int fontPoints() const { return fontPoints_; }
  const ScrollAxis& horizontal() const { return scrollX_; }
  const ScrollAxis& vertical() const { return scrollY_; }

 private:
  struct PlacedControl {
    HWND hwnd;
    const ControlTemplate* unit;
  };
  PixelSize LayOut(UINT dpi, const RECT& work, PixelSize frame);
  void ShowLaidOut(const PixelRect& window);
  PixelSize RealFrame() const;
  void SyncScrollBars();
  void PlaceControls();
  // Where a check box that wraps its caption stands so that its words stay whole: r, its
  // template's place, widened as it needs and its room allows.
  RECT CaptionRect(const PlacedControl& c, RECT r) const;
  int LinesAt(HWND control, int width) const;  // its caption's lines at width
  int LineHeight(HWND control) const;
  PixelRect ContentRect(const ControlTemplate& unit) const;
  bool ScrollTo(int x, int y);

  HWND dialog_ = nullptr;
  const DialogTemplate* layout_ = nullptr;
  std::vector<PlacedControl> placed_;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;  // the last DPI WM_DPICHANGED gave, else the window's at start
  int fontPoints_ = 0;
  PixelSize base_{};  // the font's dialog base units
  ScrollAxis scrollX_, scrollY_;
};

PixelRect ToPixelRect(const RECT& r);

// The DPI of a window: the system's where it has no per-window one.
UINT WindowDpi(HWND w);
