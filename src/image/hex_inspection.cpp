#include "image/hex_inspection.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "image/file_read.h"

namespace {

constexpr std::string_view kEndRecordHead = ":00000001";
constexpr size_t kRecordHead = 9;       // colon, count, address (two fields), type
constexpr size_t kRecordOverhead = 11;  // the head and the checksum field
// The loader reads no more HEX text than this; neither does the inspection.
constexpr size_t kMaxHexTextBytes = 16u << 20;

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte written at p, or -1 when either character is no hexadecimal digit.
int HexPair(const char* p) {
  const int hi = Nibble(p[0]), lo = Nibble(p[1]);
  return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Line numbers of text positions, for positions that only grow. A line ends at "\n", at
// "\r\n" and at a "\r" alone.
class LineCounter {
 public:
  explicit LineCounter(const char* text) : text_(text) {}
  uint32_t At(size_t pos) {
    for (; at_ < pos; ++at_)
      if (text_[at_] == '\n' || (text_[at_] == '\r' && text_[at_ + 1] != '\n')) ++line_;
    return line_;
  }

 private:
  const char* text_;
  size_t at_ = 0;
  uint32_t line_ = 1;
};

// Findings of one kind of check, in line order: the first kMaxHexFindingsKept are kept,
// every one is counted.
struct FindingList {
  std::vector<HexFinding> kept;
  size_t total = 0;
  void Add(const HexFinding& f) {
    ++total;
    if (kept.size() < kMaxHexFindingsKept) kept.push_back(f);
  }
};

// A record as the loader sees it: fields after the loader's inheritance of bad digits.
struct DataRecord {
  uint32_t address;
  uint32_t end;
  uint32_t line;
  uint32_t base;      // the extended address in force (segment or linear), plain reading
  uint32_t baseLine;  // the line of the record that set it; 0 for none
  uint8_t baseType;   // 0x02 or 0x04; 0 for none
};

struct EmptyRecord {  // a record that places no data: any type but 00, or 00 without data
  uint32_t address;
  uint32_t count;
  uint32_t line;
  uint8_t type;
};

}  // namespace

HexInspection InspectHexText(const char* text, size_t size) {
  HexInspection result;
  if (text == nullptr || size == 0 || size > kMaxHexTextBytes) return result;
  if (const void* nul = std::memchr(text, '\0', size))
    size = static_cast<size_t>(static_cast<const char*>(nul) - text);
  const size_t end = std::string_view(text, size).find(kEndRecordHead);
  if (end == std::string_view::npos) return result;
  result.inspected = true;

  FindingList scan;  // found while walking the text, hence in line order
  LineCounter lines(text);
  std::vector<DataRecord> data;
  std::vector<EmptyRecord> empty;

  // The loader's view: fields that keep their previous value on a bad digit, and its
  // measure of the image.
  uint8_t count = 0, addressHigh = 0, addressLow = 0, type = 0;
  uint64_t total = 0;
  uint32_t lowest = 0, highest = 0, countAtHighest = 0;
  bool haveRecord = false;
  // The plain reading's extended address.
  uint32_t base = 0, baseLine = 0;
  uint8_t baseType = 0;

  size_t pos = 0;
  uint32_t outsideLine = 0;  // the last line with text outside records already reported
  while (pos < end) {
    for (; pos < end && text[pos] != ':'; ++pos) {
      if (IsBlank(text[pos])) continue;
      const uint32_t line = lines.At(pos);
      if (line != outsideLine) scan.Add({HexFindingKind::kOutsideText, line});
      outsideLine = line;
    }
    if (pos == end) break;
    const uint32_t line = lines.At(pos);
    const char* head = text + pos;
    // The loader stops at a record cut off by the end of the parse: it and anything after
    // it up to the end record are lost.
    if (end - pos < kRecordHead) {
      scan.Add({HexFindingKind::kShortRecord, line});
      break;
    }
    const int raw[4] = {HexPair(head + 1), HexPair(head + 3), HexPair(head + 5), HexPair(head + 7)};
    uint8_t* fields[4] = {&count, &addressHigh, &addressLow, &type};
    for (int i = 0; i < 4; ++i)
      if (raw[i] >= 0) *fields[i] = static_cast<uint8_t>(raw[i]);
    const size_t span = kRecordOverhead + 2u * count;
    if (end - pos - kRecordHead < 2u * count) {
      HexFinding f{HexFindingKind::kShortRecord, line};
      f.value = count;
      scan.Add(f);
      break;
    }

    // A record whose characters run into a line end or another record's colon is shorter
    // than its byte count says: the loader reads the next line as part of it.
    const size_t spanEnd = std::min(pos + span, end);
    bool shortRecord = pos + span > end;
    for (size_t i = pos + 1; i < spanEnd && !shortRecord; ++i)
      shortRecord = text[i] == '\r' || text[i] == '\n' || text[i] == ':';
    bool badDigit = false;
    if (shortRecord) {
      HexFinding f{HexFindingKind::kShortRecord, line};
      f.value = count;
      scan.Add(f);
    } else {
      auto bad = [&](HexField field) {
        HexFinding f{HexFindingKind::kBadDigit, line};
        f.field = field;
        scan.Add(f);
        badDigit = true;
      };
      if (raw[0] < 0) bad(HexField::kCount);
      if (raw[1] < 0 || raw[2] < 0) bad(HexField::kAddress);
      if (raw[3] < 0) bad(HexField::kType);
      unsigned sum = static_cast<unsigned>(raw[0] + raw[1] + raw[2] + raw[3]);
      bool dataBad = false;
      for (unsigned i = 0; i < count; ++i) {
        const int b = HexPair(head + kRecordHead + 2 * i);
        if (b < 0) dataBad = true;
        sum += static_cast<unsigned>(b);
      }
      if (dataBad) bad(HexField::kData);
      const int stated = HexPair(head + kRecordHead + 2u * count);
      if (stated < 0) bad(HexField::kChecksum);
      if (!badDigit && ((sum + static_cast<unsigned>(stated)) & 0xFF) != 0) {
        HexFinding f{HexFindingKind::kChecksum, line};
        f.stated = static_cast<uint8_t>(stated);
        f.expected = static_cast<uint8_t>(-sum);
        scan.Add(f);
      }
    }

    const auto address = static_cast<uint32_t>(addressHigh << 8 | addressLow);
    if (!haveRecord || address < lowest) lowest = address;
    haveRecord = true;
    if (address >= highest) {
      highest = address;
      countAtHighest = count;
    }
    total += count;
    if (type == 0x00 && count > 0) {
      data.push_back({address, address + count, line, base, baseLine, baseType});
    } else {
      empty.push_back({address, count, line, type});
    }
    // An extended address the plain reading applies to the data records after it.
    if ((type == 0x02 || type == 0x04) && count == 2 && !shortRecord && !badDigit) {
      const auto upper = static_cast<uint32_t>(HexPair(head + 9) << 8 | HexPair(head + 11));
      base = type == 0x02 ? upper << 4 : upper << 16;
      baseLine = line;
      baseType = type;
    }
    pos += span;
  }

  // The loader applies no extended address: once the data lies under two different ones,
  // it is folded together. Named at the records that set an address other than the first
  // data's.
  FindingList folded;
  if (!data.empty()) {
    std::vector<uint32_t> lines;
    for (const DataRecord& r : data)
      if (r.base != data.front().base && (lines.empty() || lines.back() != r.baseLine))
        lines.push_back(r.baseLine);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    for (const uint32_t line : lines) {
      const auto at = std::find_if(data.begin(), data.end(),
                                   [line](const DataRecord& r) { return r.baseLine == line; });
      HexFinding f{HexFindingKind::kFoldedSegment, line};
      f.value = at->base;
      f.recordType = at->baseType;
      folded.Add(f);
    }
  }

  // Data written over other data: named at the later line, with the earlier one.
  FindingList overlaps;
  {
    std::vector<const DataRecord*> byAddress;
    byAddress.reserve(data.size());
    for (const DataRecord& r : data) byAddress.push_back(&r);
    std::stable_sort(
        byAddress.begin(), byAddress.end(),
        [](const DataRecord* a, const DataRecord* b) { return a->address < b->address; });
    std::vector<HexFinding> found;
    const DataRecord* reach = nullptr;  // the record reaching furthest so far
    for (const DataRecord* r : byAddress) {
      if (reach != nullptr && r->address < reach->end) {
        HexFinding f{HexFindingKind::kOverlap, std::max(r->line, reach->line)};
        f.value = std::min(r->line, reach->line);
        found.push_back(f);
      }
      if (reach == nullptr || r->end > reach->end) reach = r;
    }
    std::sort(found.begin(), found.end(), [](const HexFinding& a, const HexFinding& b) {
      return a.line != b.line ? a.line < b.line : a.value < b.value;
    });
    for (size_t i = 0; i < found.size(); ++i)
      if (i == 0 || found[i].line != found[i - 1].line) overlaps.Add(found[i]);
  }

  // The loader's image against the plain one: records that place no data still count for
  // its start (their address) and its length (their byte count).
  FindingList counted;
  if (haveRecord) {
    uint64_t length = std::max<uint64_t>(highest + countAtHighest, total) - lowest;
    uint32_t dataLow = 0, dataEnd = 0;
    if (!data.empty()) {
      dataLow = data.front().address;
      for (const DataRecord& r : data) {
        dataLow = std::min(dataLow, r.address);
        dataEnd = std::max(dataEnd, r.end);
      }
      length = std::max<uint64_t>(length, dataEnd - lowest);
      result.shift = dataLow - lowest;
      result.padding = static_cast<uint32_t>(lowest + length - dataEnd);
    } else {
      result.padding = static_cast<uint32_t>(length);
    }
    for (const EmptyRecord& r : empty) {
      const bool moves = !data.empty() && r.address < dataLow;
      const bool pads = result.padding > 0 && (r.count > 0 || r.address > dataEnd);
      if (!moves && !pads) continue;
      HexFinding f{HexFindingKind::kCountedRecord, r.line};
      f.recordType = r.type;
      counted.Add(f);
    }
  }

  // Every list is in line order and holds its first findings: the first findings of all
  // of them together are among those kept.
  for (const FindingList* list : {&scan, &folded, &overlaps, &counted}) {
    result.findings.insert(result.findings.end(), list->kept.begin(), list->kept.end());
    result.total += list->total;
  }
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](const HexFinding& a, const HexFinding& b) { return a.line < b.line; });
  if (result.findings.size() > kMaxHexFindingsKept) result.findings.resize(kMaxHexFindingsKept);
  return result;
}

HexInspection InspectHexFile(const std::string& path) {
  std::vector<char> bytes;
  size_t size = 0;
  if (ReadWholeFile(path, kMaxHexTextBytes, bytes, size) != FileReadResult::kOk) return {};
  return InspectHexText(bytes.data(), size);
}
