/*
 * Maps list positions to size limits and judges image lengths against them. The two judging
 * functions share IapAreaLimit, where 0 means no limit and must be tested before comparing.
 */
#include "operations/image_rules.h"

#include "image/image_buffers.h"

int64_t IapAreaLimit(int8_t position) {
  if (position == 4) return 8192;
  if (position == 2 || position == 3 || position == 5) return 16384;
  return 0;
}

bool HasIap(int8_t position) {
  // Below 2 (the list's -1 for nothing selected too) are the models without IAP.
  return position >= 2;
}

ImageFit JudgeImageFit(int8_t position, bool iap, bool normal, int64_t length) {
  auto against = [](int64_t size, int64_t limit) {
    return ImageFit{size <= limit ? ImageFit::kFits : ImageFit::kTooLarge, size, limit};
  };
  if (iap) {
    // Must come before the limit lookup: a model without IAP has limit 0, which would otherwise
    // read as unlimited.
    if (!HasIap(position)) return {ImageFit::kNoIap, length, 0};
    // The chip keeps its boot area in front of the application.
    if (const int64_t limit = IapAreaLimit(position); limit > 0)
      return against(length + BOOT_AREA_SIZE, limit);
  }
  // Here the boot area is not counted: at position 4, 8192 bytes fit and 8193 do not.
  if (normal) {
    if (position < 2) return against(length, 4096);
    if (const int64_t limit = IapAreaLimit(position); limit > 0) return against(length, limit);
  }
  return {ImageFit::kFits, length, 0};
}

bool BootImageFits(int64_t length) {
  return length > 0 && length <= BOOT_AREA_SIZE;
}

ImageFit JudgeAppImage(int8_t position, int64_t length) {
  const int64_t limit = IapAreaLimit(position);
  // An empty image also gets kTooLarge, with its bare length as size, so callers should test for
  // kFits.
  if (length <= 0) return {ImageFit::kTooLarge, length, limit};
  if (limit > 0 && length + BOOT_AREA_SIZE > limit)
    return {ImageFit::kTooLarge, length + BOOT_AREA_SIZE, limit};
  return {ImageFit::kFits, length, limit};
}
