// Whole-file reading for the image loaders: one open, one size query, as few reads as the
// file allows, into a buffer the caller keeps between loads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class FileReadResult { kOk, kCannotOpen, kTooLarge };

// Reads the file at path into buffer[0..size). buffer only grows, so that a buffer kept
// between loads is not reallocated or re-zeroed. A file of more than limit bytes gives
// kTooLarge: a regular file is refused by its size before anything is read, any other file
// once limit + 1 bytes have arrived, so at most limit + 1 bytes are ever held. A file that
// does not fit in memory also gives kTooLarge.
FileReadResult ReadWholeFile(const std::string& path, size_t limit, std::vector<char>& buffer,
                             size_t& size);
