#include "image/hex_inspection.h"

#include "image/file_read.h"
#include "image/hex_digits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kEndRecordHead = ":00000001";
constexpr size_t kRecordHead = 9;       // colon, count, address (two fields), type
constexpr size_t kRecordOverhead = 11;  // the head and the checksum field
constexpr size_t kLongestRecord = kRecordOverhead + 2 * 255;
// The loader reads no more HEX text than this; neither does the inspection.
constexpr size_t kMaxHexTextBytes = 16u << 20;
// A file is inspected through a window of this size. A buffer the size of the file would
// cost a fresh page for every 4 KiB of text, which is most of what an inspection takes.
constexpr size_t kWindowBytes = 16u << 10;
static_assert(kWindowBytes > 2 * (kLongestRecord + kEndRecordHead.size()));

constexpr size_t kUnknown = static_cast<size_t>(-1);

using hex_digits::HexPair;
using hex_digits::kBadDigit;
using hex_digits::kNibble;

// A line ends at "\n", at "\r\n" and at a "\r" alone; p[1] must be readable.
bool EndsLine(const char* p) {
  return p[0] == '\n' || (p[0] == '\r' && p[1] != '\n');
}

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

// A data record as the loader places it (fields after its inheritance of bad digits); kept
// small, since a file can hold a great many.
struct DataRecord {
  uint32_t line;
  uint16_t address;
  uint8_t count;
  uint32_t end() const { return uint32_t{address} + count; }
};

struct EmptyRecord {  // a record that places no data: any type but 00, or 00 without data
  uint32_t address;
  uint32_t count;
  uint32_t line;
  uint8_t type;
};

// Walks the records as the loader does (skip to a colon, read the fields at fixed places,
// resume behind the checksum field), through windows of the text, and judges them.
class Inspector {
 public:
  enum class Walked { kEnd, kMoreText };

  // Only a file whose data records are out of address order needs them kept, to find
  // overlaps: a walk that does not keep them stops at the first such record, and the text
  // is walked again keeping them.
  Inspector(size_t expectedBytes, bool keepRecords) : keepRecords_(keepRecords) {
    // A data record takes at least 13 characters and a line end.
    if (keepRecords_) data_.reserve(std::min(expectedBytes, kMaxHexTextBytes) / 14 + 1);
  }

  bool NeedsRecords() const { return !ordered_ && !keepRecords_; }

  size_t pos() const { return pos_; }

  // Walks window (the text's bytes [base, base + size)) as far as it can judge: to end,
  // the head of the first end record (kUnknown while not found), or to where a record or
  // a line end needs bytes the window does not hold yet. textEnds: the window holds the
  // rest of the text.
  Walked Walk(const char* window, size_t base, size_t size, size_t end, bool textEnds);

  HexInspection Finish();

 private:
  // The record whose colon is at pos_, before end (kUnknown: beyond the record). textEnd is
  // the end of the text, or kUnknown when the window holds the whole record and the byte
  // behind it. Returns false when the loader stops at it.
  bool Record(const char* head, size_t end, size_t textEnd);

  size_t pos_ = 0;
  uint32_t line_ = 1;
  uint32_t outsideLine_ = 0;  // the last line with text outside records already reported

  FindingList scan_, folded_;  // found while walking, hence each in line order
  const bool keepRecords_;
  std::vector<DataRecord> data_;
  bool haveData_ = false;
  std::vector<EmptyRecord> empty_;
  uint32_t dataLow_ = 0, dataEnd_ = 0;
  bool ordered_ = true;  // every data record so far starts behind the end of those before

  // The loader's view: fields that keep their previous value on a bad digit, and its
  // measure of the image.
  uint8_t count_ = 0, addressHigh_ = 0, addressLow_ = 0, type_ = 0;
  uint64_t total_ = 0;
  uint32_t lowest_ = 0, highest_ = 0, countAtHighest_ = 0;
  bool haveRecord_ = false;

  // The plain reading's extended address, and the one the first data record lies under.
  uint32_t base_ = 0, baseLine_ = 0, firstDataBase_ = 0, foldedLine_ = 0;
  uint8_t baseType_ = 0;
};

Inspector::Walked Inspector::Walk(const char* window, size_t base, size_t size, size_t end,
                                  bool textEnds) {
  const size_t windowEnd = base + size;
  // Records start before the end record's head. Without a known end, a head may begin in
  // the window's last bytes.
  const size_t limit = end != kUnknown                ? end
                       : size > kEndRecordHead.size() ? windowEnd - kEndRecordHead.size()
                                                      : base;
  while (pos_ < limit) {
    const char* at = window + (pos_ - base);
    if (*at != ':') {
      if (EndsLine(at)) {
        ++line_;
      } else if (*at != ' ' && *at != '\t' && *at != '\r') {
        if (line_ != outsideLine_) scan_.Add({HexFindingKind::kOutsideText, line_});
        outsideLine_ = line_;
      }
      ++pos_;
      continue;
    }
    // Its fields are read at their fixed places, through the end record if need be: a
    // record is judged once the window holds it and the byte behind it, or the rest of the
    // text. The longest record needs far less than a window.
    if (!textEnds) {
      if (windowEnd - pos_ <= kRecordHead) return Walked::kMoreText;
      const int count = HexPair(at + 1);
      const size_t span = kRecordOverhead + 2u * (count >= 0 ? count : count_);
      if (windowEnd - pos_ <= span) return Walked::kMoreText;
    }
    if (!Record(at, end, textEnds ? windowEnd : kUnknown) || NeedsRecords()) return Walked::kEnd;
  }
  return end != kUnknown || textEnds ? Walked::kEnd : Walked::kMoreText;
}

bool Inspector::Record(const char* head, size_t end, size_t textEnd) {
  const uint32_t recordLine = line_;
  // The loader stops at a record cut off by the end of the text: it is lost.
  if (textEnd != kUnknown && textEnd - pos_ < kRecordHead) {
    scan_.Add({HexFindingKind::kShortRecord, recordLine});
    return false;
  }
  const int raw[4] = {HexPair(head + 1), HexPair(head + 3), HexPair(head + 5), HexPair(head + 7)};
  uint8_t* fields[4] = {&count_, &addressHigh_, &addressLow_, &type_};
  for (int i = 0; i < 4; ++i)
    if (raw[i] >= 0) *fields[i] = static_cast<uint8_t>(raw[i]);
  const size_t span = kRecordOverhead + 2u * count_;
  if (textEnd != kUnknown && textEnd - pos_ - kRecordHead < 2u * count_) {
    HexFinding f{HexFindingKind::kShortRecord, recordLine};
    f.value = count_;
    scan_.Add(f);
    return false;
  }

  // Usually every character of the record is a digit: then it is whole, and only its
  // checksum is left to test.
  bool shortRecord = textEnd != kUnknown && pos_ + span > textEnd;
  bool badDigit = false;
  uint8_t bad = shortRecord ? kBadDigit : 0;
  unsigned sum = 0;
  for (size_t i = 1; i < span && !bad; i += 2) {
    const uint8_t hi = kNibble[static_cast<uint8_t>(head[i])];
    const uint8_t lo = kNibble[static_cast<uint8_t>(head[i + 1])];
    bad |= (hi | lo) & kBadDigit;
    sum += static_cast<unsigned>(hi << 4 | lo);
  }
  if (!bad) {
    if ((sum & 0xFF) != 0) {
      HexFinding f{HexFindingKind::kChecksum, recordLine};
      f.stated = static_cast<uint8_t>(HexPair(head + span - 2));
      f.expected = static_cast<uint8_t>(f.stated - sum);
      scan_.Add(f);
    }
  } else {
    // A record whose characters run into a line end or another record's colon is shorter
    // than its byte count says: the loader reads the next line as part of it.
    // Lines are counted up to the end record: the walk ends there.
    const size_t inside = textEnd != kUnknown ? std::min(span, textEnd - pos_) : span;
    const size_t counted = end != kUnknown ? std::min(inside, end - pos_) : inside;
    for (size_t i = 1; i < inside; ++i) {
      shortRecord = shortRecord || head[i] == '\r' || head[i] == '\n' || head[i] == ':';
      if (i < counted && EndsLine(head + i)) ++line_;
    }
    auto report = [&](HexField field) {
      HexFinding f{HexFindingKind::kBadDigit, recordLine};
      f.field = field;
      scan_.Add(f);
      badDigit = true;
    };
    if (shortRecord) {
      HexFinding f{HexFindingKind::kShortRecord, recordLine};
      f.value = count_;
      scan_.Add(f);
    } else {
      if (raw[0] < 0) report(HexField::kCount);
      if (raw[1] < 0 || raw[2] < 0) report(HexField::kAddress);
      if (raw[3] < 0) report(HexField::kType);
      for (unsigned i = 0; i < count_; ++i) {
        if (HexPair(head + kRecordHead + 2 * i) >= 0) continue;
        report(HexField::kData);
        break;
      }
      if (HexPair(head + kRecordHead + 2u * count_) < 0) report(HexField::kChecksum);
    }
  }

  const auto address = static_cast<uint32_t>(addressHigh_ << 8 | addressLow_);
  if (!haveRecord_ || address < lowest_) lowest_ = address;
  haveRecord_ = true;
  if (address >= highest_) {
    highest_ = address;
    countAtHighest_ = count_;
  }
  total_ += count_;
  if (type_ == 0x00 && count_ > 0) {
    const DataRecord record{recordLine, static_cast<uint16_t>(address), count_};
    if (!haveData_) {
      dataLow_ = address;
      firstDataBase_ = base_;
      haveData_ = true;
    } else {
      ordered_ = ordered_ && address >= dataEnd_;
      dataLow_ = std::min(dataLow_, address);
    }
    dataEnd_ = std::max(dataEnd_, record.end());
    if (keepRecords_) data_.push_back(record);
    // The loader applies no extended address: once data lies under two different ones, it
    // is folded together. Named at the records that set one other than the first data's.
    if (base_ != firstDataBase_ && baseLine_ != foldedLine_) {
      HexFinding f{HexFindingKind::kFoldedSegment, baseLine_};
      f.value = base_;
      f.recordType = baseType_;
      folded_.Add(f);
      foldedLine_ = baseLine_;
    }
  } else {
    empty_.push_back({address, count_, recordLine, type_});
  }
  // An extended address the plain reading applies to the data records after it.
  if ((type_ == 0x02 || type_ == 0x04) && count_ == 2 && !shortRecord && !badDigit) {
    const auto upper = static_cast<uint32_t>(HexPair(head + 9) << 8 | HexPair(head + 11));
    base_ = type_ == 0x02 ? upper << 4 : upper << 16;
    baseLine_ = recordLine;
    baseType_ = type_;
  }
  pos_ += span;
  return true;
}

HexInspection Inspector::Finish() {
  HexInspection result;
  result.inspected = true;

  // Data written over other data: named at the later line, with the earlier one. Most
  // files hold their records in address order; then none overlaps.
  FindingList overlaps;
  if (!ordered_) {
    std::stable_sort(data_.begin(), data_.end(), [](const DataRecord& a, const DataRecord& b) {
      return a.address < b.address;
    });
    std::vector<HexFinding> found;
    const DataRecord* reach = nullptr;  // the record reaching furthest so far
    for (const DataRecord& r : data_) {
      if (reach != nullptr && r.address < reach->end()) {
        HexFinding f{HexFindingKind::kOverlap, std::max(r.line, reach->line)};
        f.value = std::min(r.line, reach->line);
        found.push_back(f);
      }
      if (reach == nullptr || r.end() > reach->end()) reach = &r;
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
  if (haveRecord_) {
    uint64_t length = std::max<uint64_t>(highest_ + countAtHighest_, total_) - lowest_;
    if (haveData_) {
      length = std::max<uint64_t>(length, dataEnd_ - lowest_);
      result.shift = dataLow_ - lowest_;
      result.padding = static_cast<uint32_t>(lowest_ + length - dataEnd_);
    } else {
      result.padding = static_cast<uint32_t>(length);
    }
    for (const EmptyRecord& r : empty_) {
      const bool moves = haveData_ && r.address < dataLow_;
      const bool pads = result.padding > 0 && (r.count > 0 || r.address > dataEnd_);
      if (!moves && !pads) continue;
      HexFinding f{HexFindingKind::kCountedRecord, r.line};
      f.recordType = r.type;
      counted.Add(f);
    }
  }

  // Every list is in line order and holds its first findings: the first findings of all
  // of them together are among those kept.
  for (const FindingList* list : {&scan_, &folded_, &overlaps, &counted}) {
    result.findings.insert(result.findings.end(), list->kept.begin(), list->kept.end());
    result.total += list->total;
  }
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](const HexFinding& a, const HexFinding& b) { return a.line < b.line; });
  if (result.findings.size() > kMaxHexFindingsKept) result.findings.resize(kMaxHexFindingsKept);
  return result;
}

}  // namespace

HexInspection InspectHexText(const char* text, size_t size) {
  if (text == nullptr || size == 0 || size > kMaxHexTextBytes) return {};
  if (const void* nul = std::memchr(text, '\0', size))
    size = static_cast<size_t>(static_cast<const char*>(nul) - text);
  const size_t end = std::string_view(text, size).find(kEndRecordHead);
  if (end == std::string_view::npos) return {};
  Inspector quick(end, false);
  quick.Walk(text, 0, size, end, true);
  if (!quick.NeedsRecords()) return quick.Finish();
  Inspector full(end, true);
  full.Walk(text, 0, size, end, true);
  return full.Finish();
}

namespace {

// Walks the file's text; false when there is none to inspect (no end record, unreadable,
// too large).
bool WalkFile(const std::string& path, Inspector& inspector) {
  // Opened as the loader opens it, so a name the loader reads (any UTF-8 name on Windows
  // too) is inspected.
  SourceFile file(path);
  if (!file.IsOpen()) return false;

  // The window holds the text's bytes [base, base + size); the bytes the walk has not
  // judged yet move to its front before more are read.
  char window[kWindowBytes];
  size_t base = 0, size = 0, searched = 0, end = kUnknown;
  bool textEnds = false;
  for (;;) {
    const size_t walked = inspector.pos() - base;
    std::memmove(window, window + walked, size - walked);
    base += walked;
    size -= walked;
    if (!textEnds) {
      const long long read = file.ReadSome(window + size, kWindowBytes - size);
      if (read < 0) return false;
      const size_t got = static_cast<size_t>(read);
      if (base + size + got > kMaxHexTextBytes) return false;
      // The text ends at the file's end or at its first NUL.
      if (const void* nul = std::memchr(window + size, '\0', got)) {
        size = static_cast<size_t>(static_cast<const char*>(nul) - window);
        textEnds = true;
      } else {
        size += got;
        textEnds = got == 0;
      }
    }
    if (end == kUnknown) {
      // Records start before the first head of an end record, which may straddle the bytes
      // searched before.
      const size_t from =
          std::max(base, searched >= kEndRecordHead.size() ? searched - kEndRecordHead.size() + 1
                                                           : size_t{0});
      const size_t found = std::string_view(window, size).find(kEndRecordHead, from - base);
      if (found != std::string_view::npos) end = base + found;
      searched = base + size;
      if (end == kUnknown && textEnds) return false;
    }
    if (inspector.Walk(window, base, size, end, textEnds) == Inspector::Walked::kEnd) return true;
  }
}

}  // namespace

HexInspection InspectHexFile(const std::string& path) {
  long long fileSize = -1;
  {
    const SourceFile sizing(path);
    if (sizing.IsOpen()) fileSize = sizing.AnnouncedSize();
  }
  const size_t expected = fileSize > 0 ? static_cast<size_t>(fileSize) : 0;
  Inspector quick(expected, false);
  if (!WalkFile(path, quick)) return {};
  if (!quick.NeedsRecords()) return quick.Finish();
  Inspector full(expected, true);
  if (!WalkFile(path, full)) return {};
  return full.Finish();
}
