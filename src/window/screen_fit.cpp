#include "window/screen_fit.h"

#include <algorithm>

namespace {

bool Fits(PixelSize size, PixelSize available) {
  return (available.width <= 0 || size.width <= available.width) &&
         (available.height <= 0 || size.height <= available.height);
}

// value * numerator / denominator rounded to the nearest integer, halves away from zero.
int ScaleRounded(int value, int numerator, int denominator) {
  if (denominator == 0) return 0;
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}

}  // namespace

std::optional<int> LargestFittingFont(int design, int smallest, PixelSize available,
                                      const std::function<PixelSize(int size)>& measure) {
  if (Fits(measure(design), available)) return design;
  if (smallest >= design || !Fits(measure(smallest), available)) return std::nullopt;
  // smallest fits and design does not: halve the range between them.
  int fits = smallest, fails = design;
  while (fails - fits > 1) {
    const int middle = fits + (fails - fits) / 2;
    if (Fits(measure(middle), available)) {
      fits = middle;
    } else {
      fails = middle;
    }
  }
  return fits;
}

PixelRect DialogUnitsToPixels(int x, int y, int width, int height, PixelSize base) {
  // Each edge is scaled, not the size, so that neighbouring controls stay edge to edge.
  const int left = ScaleRounded(x, base.width, 4);
  const int top = ScaleRounded(y, base.height, 8);
  return {left, top, ScaleRounded(x + width, base.width, 4),
          ScaleRounded(y + height, base.height, 8)};
}

ScrolledWindowFit FitWithScrollBars(PixelSize content, PixelSize frame, PixelSize bars,
                                    PixelSize available) {
  const bool limitX = available.width > 0, limitY = available.height > 0;
  const int roomX = available.width - frame.width, roomY = available.height - frame.height;
  ScrolledWindowFit fit;
  // A bar in one direction takes room in the other, which may call for the other bar.
  fit.vertical = limitY && content.height > roomY;
  fit.horizontal = limitX && content.width > roomX - (fit.vertical ? bars.width : 0);
  if (fit.horizontal && !fit.vertical) fit.vertical = limitY && content.height > roomY - bars.height;
  const int barX = fit.vertical ? bars.width : 0, barY = fit.horizontal ? bars.height : 0;
  fit.client.width = limitX ? std::clamp(roomX - barX, 0, content.width) : content.width;
  fit.client.height = limitY ? std::clamp(roomY - barY, 0, content.height) : content.height;
  fit.window = {fit.client.width + barX + frame.width, fit.client.height + barY + frame.height};
  return fit;
}

PixelRect KeepInside(PixelRect wanted, PixelRect area) {
  const int width = wanted.width(), height = wanted.height();
  // The right and bottom edges first, so that the left and top ones win when it is too big.
  const int left = std::max(area.left, std::min(wanted.left, area.right - width));
  const int top = std::max(area.top, std::min(wanted.top, area.bottom - height));
  return {left, top, left + width, top + height};
}

PixelRect CentredOver(PixelSize size, PixelRect over, PixelRect area) {
  const int left = over.left + (over.width() - size.width) / 2;
  const int top = over.top + (over.height() - size.height) / 2;
  return KeepInside({left, top, left + size.width, top + size.height}, area);
}
