// How large a dialog's text may be so that the whole dialog fits where it opens, and how
// it is shown when even its smallest legible text does not fit: the same rule for every
// toolkit, which measures the dialog at a size in its own way.
#pragma once

#include <functional>
#include <optional>

struct PixelSize {
  int width = 0;
  int height = 0;
};

struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The largest font size from design down to smallest (in the toolkit's steps: points,
// half points, pixels) at which measure(size) fits within available; nullopt when even
// smallest does not fit (the dialog must then scroll). An available size of 0 or less in
// either direction sets no limit in it. measure is called for as few sizes as the search
// needs: a dialog grows with its font, so the sizes that fit are the lower ones.
std::optional<int> LargestFittingFont(int design, int smallest, PixelSize available,
                                      const std::function<PixelSize(int size)>& measure);

// A rectangle in dialog units as pixels, for a font whose base units are base (the average
// character width and the character height): x and width in quarters of base.width, y
// and height in eighths of base.height, each rounded to the nearest pixel.
PixelRect DialogUnitsToPixels(int x, int y, int width, int height, PixelSize base);

// The window that shows a client area of content pixels where available pixels are free
// (an available size of 0 or less sets no limit): what it shows of the content, and which
// scroll bars it needs for the rest. frame is what the window adds around its client area
// (caption, borders); bars the width of a vertical and the height of a horizontal scroll
// bar, which take their room from the client area.
struct ScrolledWindowFit {
  PixelSize client;  // the part of the content in view
  PixelSize window;  // client, scroll bars and frame
  bool vertical = false;
  bool horizontal = false;
};
ScrolledWindowFit FitWithScrollBars(PixelSize content, PixelSize frame, PixelSize bars,
                                    PixelSize available);

// wanted moved, as little as may be, so that it lies inside area; one larger than the area
// keeps its left or top edge at the area's, so that the caption and the first controls
// stay in reach.
PixelRect KeepInside(PixelRect wanted, PixelRect area);

// A window of size centred over over, kept inside area.
PixelRect CentredOver(PixelSize size, PixelRect over, PixelRect area);
