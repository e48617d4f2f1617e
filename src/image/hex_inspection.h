// The HEX inspection: every place where a file departs from plain Intel HEX in a way that
// changes the image LoadHexImage builds from it. The loader keeps its lenient subset (the
// dialog and files made for it rely on it); the inspection says where that leniency
// moves, drops, pads or invents bytes, so that a front-end can warn or refuse.
//
// With no findings, the loader's image equals the image a plain Intel HEX reader builds:
// data placed at its full address (extended segment and linear addresses applied), from
// the lowest data address to the end of the highest, gaps filled with 0x00, start
// addresses ignored. Whitespace between records and lower-case digits change nothing and
// are not findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class HexFindingKind {
  kChecksum,       // the record checksum does not match its bytes
  kBadDigit,       // a field holds a character that is no hexadecimal digit
  kShortRecord,    // the line ends before the byte count's data and checksum
  kOutsideText,    // text outside any record (e.g. a record line without its colon)
  kFoldedSegment,  // an extended address (02/04) that the loader does not apply
  kCountedRecord,  // a record that places no data but moves or lengthens the image
  kOverlap,        // data written over data of an earlier line
};

enum class HexField { kCount, kAddress, kType, kData, kChecksum };

struct HexFinding {
  HexFindingKind kind;
  uint32_t line;  // 1-based line of the record (or text) the finding is about
  // By kind; zero where unused.
  HexField field = HexField::kCount;  // kBadDigit
  uint8_t stated = 0;                 // kChecksum: the checksum field
  uint8_t expected = 0;               // kChecksum: what the record's bytes need
  uint8_t recordType = 0;             // kCountedRecord, kFoldedSegment
  uint32_t value = 0;  // kFoldedSegment: the full base address it sets; kOverlap: the
                       // earlier line; kShortRecord: the byte count
  bool operator==(const HexFinding&) const = default;
};

struct HexInspection {
  // False when there is nothing to inspect: the file cannot be read, is too large, or has
  // no end-of-file record. The loader's own result reports those.
  bool inspected = false;
  // The first findings in line order; `total` counts every finding, kept or not.
  std::vector<HexFinding> findings;
  size_t total = 0;
  // What the loader does to the image beyond the plain one, for kCountedRecord: bytes the
  // data moves up (the image starts lower than the first data) and zero bytes added behind
  // the last data.
  uint32_t shift = 0;
  uint32_t padding = 0;

  bool clean() const { return total == 0; }
};

// At most this many findings are kept; a damaged file can have one on every line.
inline constexpr size_t kMaxHexFindingsKept = 100;

// Inspects HEX text as LoadHexImage parses it (up to the first NUL, records before the
// first end-of-file record head).
HexInspection InspectHexText(const char* text, size_t size);

// Reads the file (with the loader's size bound) and inspects it.
HexInspection InspectHexFile(const std::string& path);
