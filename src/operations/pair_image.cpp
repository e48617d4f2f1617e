/*
 * Joins two images into one buffer by fixed position, cutting BOOT bytes past BOOT_AREA_SIZE so
 * that the APP offset never moves.
 */
#include "operations/pair_image.h"

#include <algorithm>

#include "image/image_buffers.h"

std::vector<uint8_t> ComposePairImage(std::span<const uint8_t> boot, std::span<const uint8_t> app) {
  std::vector<uint8_t> image(static_cast<size_t>(BOOT_AREA_SIZE) + app.size(), 0);
  const size_t bootPart = std::min<size_t>(boot.size(), BOOT_AREA_SIZE);
  std::copy_n(boot.begin(), bootPart, image.begin());
  std::copy(app.begin(), app.end(), image.begin() + BOOT_AREA_SIZE);
  return image;
}
