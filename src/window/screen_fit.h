// How large a dialog's text may be so that the whole dialog fits where it opens: the same
// rule for every toolkit, which measures the dialog at a size in its own way.
#pragma once

#include <functional>
#include <optional>

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The largest font size from design down to smallest (in the toolkit's steps: points,
// half points, pixels) at which measure(size) fits within available; nullopt when even
// smallest does not fit (the dialog must then scroll). An available size of 0 or less in
// either direction sets no limit in it. measure is called for as few sizes as the search
// needs: a dialog grows with its font, so the sizes that fit are the lower ones.
std::optional<int> LargestFittingFont(int design, int smallest, PixelSize available,
                                      const std::function<PixelSize(int size)>& measure);
