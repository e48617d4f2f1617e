#include "window/screen_fit.h"

namespace {

bool Fits(PixelSize size, PixelSize available) {
  return (available.width <= 0 || size.width <= available.width) &&
         (available.height <= 0 || size.height <= available.height);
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
