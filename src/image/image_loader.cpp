#include "image/image_loader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "image/file_read.h"
#include "image/hex_digits.h"
#include "image/image_buffers.h"

namespace {

using hex_digits::HexPair;
using hex_digits::kBadDigit;
using hex_digits::kNibble;

// A field with a bad digit keeps the value the same field had in the previous record.
inline uint8_t HexField(const char* p, uint8_t& previous) {
  const int v = HexPair(p);
  if (v >= 0) previous = static_cast<uint8_t>(v);
  return previous;
}

// A data record found by the first pass, placed by the second.
struct HexRecord {
  uint32_t dataPos;  // first data character, as an offset into the text
  uint16_t address;
  uint8_t count;
};

constexpr uint8_t kDataRecord = 0x00;
constexpr std::string_view kEndRecordHead = ":00000001";
// Characters of a record before its data: colon, count, address (2 fields), type.
constexpr size_t kRecordHead = 9;
// Characters of a record besides its data: the head and the checksum field.
constexpr size_t kRecordOverhead = 11;

// Buffers kept between loads so that loading a file does not allocate each time; a file
// buffer that grew unusually large for one odd file is given back afterwards. The record
// list stays small: it holds data records only, and a load stops once the byte counts
// exceed what an image can hold.
constexpr size_t kKeepBufferBytes = 16u << 20;

static_assert(HEX_TEXT_LIMIT <= UINT32_MAX, "text offsets are kept in 32 bits");

std::vector<HexRecord>& RecordScratch() {
  thread_local std::vector<HexRecord> records;
  return records;
}

std::vector<char>& FileScratch() {
  thread_local std::vector<char> bytes;
  return bytes;
}

void ReleaseIfLarge(std::vector<char>& bytes) {
  if (bytes.capacity() > kKeepBufferBytes) std::vector<char>().swap(bytes);
}

}  // namespace

ImageFileKind ClassifyImageFile(const std::string& path) {
  const std::string_view tail =
      path.size() > 3 ? std::string_view(path).substr(path.size() - 3) : std::string_view(path);
  if (tail == "hex" || tail == "HEX") return IMAGE_HEX;
  if (tail == "bin" || tail == "BIN") return IMAGE_BIN;
  return IMAGE_UNSUPPORTED;
}

int ParseHexImage(const char* text, size_t size, uint8_t* dest) {
  if (dest == nullptr) return LOAD_CANNOT_OPEN;
  if (size == 0) return LOAD_NO_END_RECORD;
  if (size > HEX_TEXT_LIMIT) return IMAGE_TOO_LARGE;
  // The text ends at its first NUL; records start before the head of the end-of-file
  // record.
  if (const void* nul = std::memchr(text, '\0', size))
    size = static_cast<size_t>(static_cast<const char*>(nul) - text);
  const size_t end = std::string_view(text, size).find(kEndRecordHead);
  if (end == std::string_view::npos) return LOAD_NO_END_RECORD;

  std::vector<HexRecord>& records = RecordScratch();
  records.clear();

  // Field values a bad digit falls back to; 0 before the first record.
  uint8_t count = 0, addressHigh = 0, addressLow = 0, type = 0;

  // First pass: find the records and measure the image. Every record type counts here;
  // only data records are kept for the second pass.
  uint64_t totalCount = 0;
  uint32_t lowest = 0, highest = 0, countAtHighest = 0;
  uint32_t dataEnd = 0;  // end of the furthest-reaching data record
  bool haveRecord = false, haveData = false;
  size_t pos = 0;
  while (pos < end) {
    // Usually only a line end lies between records, too short to be worth a memchr call.
    while (pos < end && text[pos] != ':') ++pos;
    if (pos == end) break;
    // Only a record's colon has to lie before the end-of-file record; its fields are read
    // at their fixed places, through the end record if need be. A record whose fields
    // would reach past the end of the text ends the parse, so that nothing outside the
    // text is read. (The head always fits: the end record's head follows it.)
    if (size - pos < kRecordHead) break;
    const char* head = text + pos;
    HexField(head + 1, count);
    HexField(head + 3, addressHigh);
    HexField(head + 5, addressLow);
    HexField(head + 7, type);
    if (size - pos - kRecordHead < 2u * count) break;

    const auto address = static_cast<uint16_t>(addressHigh << 8 | addressLow);
    if (!haveRecord || address < lowest) lowest = address;
    haveRecord = true;
    if (address >= highest) {
      highest = address;
      countAtHighest = count;
    }
    totalCount += count;
    // The length is at least the total minus the lowest address, and the lowest address
    // only falls: an image already too large stays so, and there is no need to go on.
    if (totalCount > uint64_t{lowest} + IMAGE_CAPACITY) return IMAGE_TOO_LARGE;
    if (type == kDataRecord && count > 0) {
      dataEnd = haveData ? std::max<uint32_t>(dataEnd, address + count) : address + count;
      haveData = true;
      records.push_back({static_cast<uint32_t>(pos + kRecordHead), address, count});
    }
    pos += kRecordOverhead + 2u * count;
  }

  uint64_t length = std::max<uint64_t>(highest + countAtHighest, totalCount) - lowest;
  // Overlapping records can reach beyond that length; the image grows to hold them whole.
  if (haveData) length = std::max<uint64_t>(length, dataEnd - lowest);
  if (length > static_cast<uint64_t>(IMAGE_CAPACITY)) return IMAGE_TOO_LARGE;

  // Second pass: place the data records. The destination doubles as the work image, so the
  // gaps are cleared here even when the caller did not clear the buffer.
  std::memset(dest, 0, static_cast<size_t>(length));
  for (const HexRecord& record : records) {
    uint8_t* out = dest + (record.address - lowest);
    const char* digits = text + record.dataPos;
    const unsigned n = record.count;
    // A bad data byte repeats the byte before it; the first one repeats the address high byte.
    uint8_t previous = static_cast<uint8_t>(record.address >> 8);
    for (unsigned i = 0; i < n; ++i, digits += 2) {
      const uint8_t hi = kNibble[static_cast<uint8_t>(digits[0])];
      const uint8_t lo = kNibble[static_cast<uint8_t>(digits[1])];
      const auto value = static_cast<uint8_t>(hi << 4 | lo);
      previous = ((hi | lo) & kBadDigit) ? previous : value;
      out[i] = previous;
    }
  }
  return static_cast<int>(length);
}

int LoadHexImage(const std::string& path, uint8_t* dest) {
  std::vector<char>& bytes = FileScratch();
  size_t size = 0;
  const FileReadResult read = ReadWholeFile(path, HEX_TEXT_LIMIT, bytes, size);
  int result = LOAD_CANNOT_OPEN;
  if (read == FileReadResult::kOk) {
    result = ParseHexImage(bytes.data(), size, dest);
  } else if (read == FileReadResult::kTooLarge) {
    result = IMAGE_TOO_LARGE;
  }
  ReleaseIfLarge(bytes);
  return result;
}

int LoadBinImage(const std::string& path, uint8_t* dest, int32_t offset, int32_t count) {
  if (dest == nullptr) return LOAD_NO_DESTINATION;
  std::vector<char>& bytes = FileScratch();
  size_t size = 0;
  const FileReadResult read = ReadWholeFile(path, IMAGE_CAPACITY, bytes, size);
  ReleaseIfLarge(bytes);
  if (read == FileReadResult::kTooLarge) return IMAGE_TOO_LARGE;
  if (read != FileReadResult::kOk) return LOAD_BIN_CANNOT_OPEN;

  // Copy only what lies inside the file; the file is no larger than the destination.
  if (offset >= 0 && count >= 0 && static_cast<size_t>(offset) < size) {
    const size_t available = size - static_cast<size_t>(offset);
    const size_t wanted = count == 0 ? size : static_cast<size_t>(count);
    std::memcpy(dest, bytes.data() + offset, std::min(wanted, available));
  }
  return static_cast<int>(size);
}
