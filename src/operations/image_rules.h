// The size rules of the chip list: how large an image each model takes in each download
// mode, and the limits of a BOOT/APP pair. One place for the dialog's handlers and for the
// checks a front-end makes before a programmer is opened.
#pragma once

#include <cstdint>

// The largest APP image plus the boot area in IAP download at a list position; 0 where
// the list sets no limit (the models without IAP included).
int64_t IapAreaLimit(int8_t position);

// How an image of length bytes fares against a model and download mode: kNoIap for IAP on
// a model without it; kTooLarge with the size judged (the boot area counted in IAP) and
// the limit it exceeds.
struct ImageFit {
  enum Verdict { kFits, kNoIap, kTooLarge };
  Verdict verdict = kFits;
  int64_t size = 0;
  int64_t limit = 0;
};
ImageFit JudgeImageFit(int8_t position, bool iap, bool normal, int64_t length);

// Whether the model at a list position has IAP download (and so takes a BOOT/APP pair).
bool HasIap(int8_t position);

// The pair dialog's BOOT file: something, and no more than the boot area.
bool BootImageFits(int64_t length);
// The pair dialog's APP file: something, and within the model's IAP area (when it has one).
ImageFit JudgeAppImage(int8_t position, int64_t length);
