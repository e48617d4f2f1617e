// The image files of one request, each read once and judged in the dialog's order: what a
// front-end checks before a programmer is opened, and then hands on to be sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "operations/input_checks.h"
#include "operations/loaded_image.h"

enum class ImageUse { kChipImage, kPair, kFirmware };

struct ImageRequest {
  ImageUse use = ImageUse::kChipImage;
  std::string file;  // kChipImage, kFirmware
  std::string bootFile, appFile;
  int8_t chip = -1;  // chip list position
  bool iap = false;
};

struct ImageInputs {
  // The first refusal the dialog would make for these inputs, or kNone, and the file it
  // is about (kNone for the options alone).
  InputRefusal refusal;
  enum class File { kNone, kImage, kBoot, kApp };
  File refusedFile = File::kNone;
  LoadedImage image;      // kChipImage, kFirmware
  LoadedImage boot, app;  // kPair; a file after a refused one is left unread
};

// Reads each file of the request once (the kind as ClassifyChosenFile gives it) and judges
// it; a refusal stops before the next file.
ImageInputs ReadImageInputs(const ImageRequest& request);
