// Intel HEX (a subset) and BIN loaders. They show no messages: callers turn results
// into messages, and any result of zero or less means "no usable image".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum ImageFileKind { IMAGE_HEX, IMAGE_BIN, IMAGE_UNSUPPORTED };

// Results of zero or less. -1 and -2 are the documented failures; IMAGE_TOO_LARGE is
// ours: an image that would not fit IMAGE_CAPACITY is refused rather than cut.
inline constexpr int LOAD_CANNOT_OPEN = -1;      // LoadHexImage
inline constexpr int LOAD_NO_END_RECORD = -2;    // LoadHexImage
inline constexpr int LOAD_NO_DESTINATION = -1;   // LoadBinImage
inline constexpr int LOAD_BIN_CANNOT_OPEN = -2;  // LoadBinImage
inline constexpr int IMAGE_TOO_LARGE = -3;

// The largest HEX text read. A full 256 KiB image takes under 1 MiB of text in 16-byte
// records and under 4 MiB even in 1-byte records, so anything near this is not an image
// file; the bound keeps a pipe or device named *.hex from being read without end.
inline constexpr size_t HEX_TEXT_LIMIT = 16u << 20;

// Decides the kind by the last three bytes of the path only (case-sensitive).
ImageFileKind ClassifyImageFile(const std::string& path);

// Loads a HEX file into dest (IMAGE_CAPACITY bytes); returns the image length.
int LoadHexImage(const std::string& path, uint8_t* dest);

// The parser behind LoadHexImage, on text already in memory (also used by the fuzzer).
int ParseHexImage(const char* text, size_t size, uint8_t* dest);

// Copies count bytes (the whole file when 0) from offset of the file to dest
// (IMAGE_CAPACITY bytes); returns the file's length.
int LoadBinImage(const std::string& path, uint8_t* dest, int32_t offset, int32_t count);
