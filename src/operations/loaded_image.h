// An image file read once: the image bytes, their DataCrc16 checksum and SHA-256, and for
// a HEX file its findings, all from the same read. Whatever judges the file, shows its
// checksum or sends it uses these bytes; nothing reads the file again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/hex_inspection.h"
#include "image/image_loader.h"
#include "operations/input_checks.h"

struct LoadedImage {
  std::string path;  // as given to ReadImageFile
  ImageFileKind kind = IMAGE_UNSUPPORTED;
  // The loader's result: the image's length, or zero or less for no image (the codes of
  // image_loader.h, which the dialog keeps as its length).
  int32_t result = 0;
  std::vector<uint8_t> bytes;  // the image; empty when result is zero or less
  uint16_t checksum = 0;       // DataCrc16 over bytes
  // A HEX file's inspection over the same text the image was parsed from.
  HexInspection hex;
  // Why the file holds no usable image (kind, read, size, end record, empty); kNone else.
  InputRefusal refusal;

  int32_t length() const { return result > 0 ? result : 0; }
  bool usable() const { return !refusal.refused(); }
  // 64 lower-case hex digits over bytes (computed when asked: it costs more than the load).
  std::string Sha256Hex() const;
};

// Reads path once as an image of the given kind (IMAGE_UNSUPPORTED refuses it unread).
LoadedImage ReadImageFile(const std::string& path, ImageFileKind kind);
