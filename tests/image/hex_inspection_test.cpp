// The HEX inspection: one file for each kind of finding, with the line it names and proof
// that the file's image is not the plain one (objcopy refuses the file or builds another
// image); and, over many generated files, that a file without findings loads into exactly
// the image objcopy makes of it.
#include "image/hex_inspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "image/image_buffers.h"
#include "image/image_loader.h"
#include "support/objcopy.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One Intel HEX record with its checksum, as the format defines it.
std::string Record(uint8_t type, uint16_t address, const Bytes& data, bool lowerCase = false) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  Bytes fields = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                  static_cast<uint8_t>(address), type};
  fields.insert(fields.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : fields) sum = static_cast<uint8_t>(sum + b);
  fields.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  for (uint8_t b : fields) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

HexFinding Finding(HexFindingKind kind, uint32_t line) {
  return {kind, line};
}
HexFinding BadDigit(uint32_t line, HexField field) {
  HexFinding f{HexFindingKind::kBadDigit, line};
  f.field = field;
  return f;
}
HexFinding Checksum(uint32_t line, uint8_t stated, uint8_t expected) {
  HexFinding f{HexFindingKind::kChecksum, line};
  f.stated = stated;
  f.expected = expected;
  return f;
}
HexFinding WithType(HexFindingKind kind, uint32_t line, uint8_t type, uint32_t value = 0) {
  HexFinding f{kind, line};
  f.recordType = type;
  f.value = value;
  return f;
}
HexFinding WithValue(HexFindingKind kind, uint32_t line, uint32_t value) {
  HexFinding f{kind, line};
  f.value = value;
  return f;
}

std::string Describe(const HexFinding& f) {
  return "{kind " + std::to_string(static_cast<int>(f.kind)) + ", line " + std::to_string(f.line) +
         ", field " + std::to_string(static_cast<int>(f.field)) + ", stated " +
         std::to_string(f.stated) + ", expected " + std::to_string(f.expected) + ", type " +
         std::to_string(f.recordType) + ", value " + std::to_string(f.value) + "}";
}

std::string Describe(const std::vector<HexFinding>& findings) {
  std::string s;
  for (const HexFinding& f : findings) s += Describe(f) + "\n";
  return s;
}

Bytes Load(const std::string& path) {
  static Bytes dest(IMAGE_CAPACITY);
  std::fill(dest.begin(), dest.end(), 0);
  const int length = LoadHexImage(path, dest.data());
  return length > 0 ? Bytes(dest.begin(), dest.begin() + length) : Bytes{};
}

class HexInspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objcopy_ = FindObjcopy();
    if (objcopy_.empty()) GTEST_SKIP() << "objcopy not found";
  }
  // The loader's image and objcopy's for the same file (nothing when objcopy refuses it).
  std::pair<Bytes, std::optional<Bytes>> BothImages(const std::string& text) {
    const std::string hex = dir_.Write(TempDir::NumberedName("in", n_, ".hex"), text);
    const std::string bin = dir_.path() + "/" + TempDir::NumberedName("out", n_++, ".bin");
    return {Load(hex), ObjcopyImage(objcopy_, hex, bin)};
  }

  std::string objcopy_;
  TempDir dir_;
  int n_ = 0;
};

}  // namespace

TEST_F(HexInspectionTest, NamesTheLineOfEachKindOfFindingOnFilesThatLoadOtherwiseThanPlainHex) {
  const std::string eof = ":00000001FF\n";
  const struct {
    const char* what;
    std::string text;
    std::vector<HexFinding> findings;
    uint32_t shift = 0, padding = 0;
  } cases[] = {
      {"record checksum", ":0100000011EE\n:0100010022DD\n" + eof, {Checksum(2, 0xDD, 0xDC)}},
      {"record checksum, lines ended by CR alone",
       ":0100000011EE\r:0100010022DD\r" + eof,
       {Checksum(2, 0xDD, 0xDC)}},
      {"bad digit in the byte count",
       ":0100000011EE\n:0G00010022DC\n" + eof,
       {BadDigit(2, HexField::kCount)}},
      {"bad digit in the address",
       ":0100000011EE\n:010X010022DC\n" + eof,
       {BadDigit(2, HexField::kAddress)}},
      {"bad digit in the type",
       ":0100000011EE\n:010001X022DC\n" + eof,
       {BadDigit(2, HexField::kType)}},
      {"bad digit in the data", ":0300000002G00BF0\n" + eof, {BadDigit(1, HexField::kData)}},
      {"bad digit in the checksum",
       ":0300000002000BFG\n" + eof,
       {BadDigit(1, HexField::kChecksum)}},
      {"a record line without its colon",
       ":0100000011EE\n0100010022DC\n" + eof,
       {Finding(HexFindingKind::kOutsideText, 2)}},
      {"text behind a record",
       ":0100000011EE;x\n:0100010022DC\n" + eof,
       {Finding(HexFindingKind::kOutsideText, 1)}},
      {"record shorter than its byte count",
       ":0100000011EE\n:10001000112233\n:0100200033AC\n" + eof,
       {WithValue(HexFindingKind::kShortRecord, 2, 16)}},
      {"record running into the end record",
       ":0100000011EE\n:02000100AA\n" + eof,
       {WithValue(HexFindingKind::kShortRecord, 2, 2)}},
      {"extended linear address folded",
       ":0100000011EE\n:020000040001F9\n:0100100022CD\n" + eof,
       {WithType(HexFindingKind::kFoldedSegment, 2, 0x04, 0x10000)}},
      {"extended segment address folded",
       ":0100000011EE\n:020000021000EC\n:0100100022CD\n" + eof,
       {WithType(HexFindingKind::kFoldedSegment, 2, 0x02, 0x10000)}},
      {"extended linear address record counted into the length",
       ":020000040000FA\n:0400000001020304F2\n" + eof,
       {WithType(HexFindingKind::kCountedRecord, 1, 0x04)},
       0,
       2},
      {"start address record moves the data",
       ":0400000500000000F7\n:02010000AABB98\n" + eof,
       {WithType(HexFindingKind::kCountedRecord, 1, 0x05)},
       0x100,
       0},
      {"start segment address record counted into the length",
       ":0400000300000000F9\n:0100000011EE\n" + eof,
       {WithType(HexFindingKind::kCountedRecord, 1, 0x03)},
       0,
       4},
      {"overlapping records",
       ":0400000001020304F2\n:02000100AABB98\n" + eof,
       {WithValue(HexFindingKind::kOverlap, 2, 1)},
       0,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HexInspection inspection = InspectHexText(c.text.data(), c.text.size());
    EXPECT_TRUE(inspection.inspected);
    EXPECT_EQ(inspection.findings, c.findings) << Describe(inspection.findings);
    EXPECT_EQ(inspection.total, c.findings.size());
    EXPECT_EQ(inspection.shift, c.shift);
    EXPECT_EQ(inspection.padding, c.padding);
    // The finding is real: a plain reader refuses the file or builds another image.
    const auto [loaded, plain] = BothImages(c.text);
    EXPECT_FALSE(loaded.empty());
    if (plain) {
      EXPECT_NE(loaded, *plain);
    }
  }
}

TEST_F(HexInspectionTest, FilesWithoutFindingsLoadAsObjcopyConvertsThem) {
  const std::string eof = ":00000001FF\n";
  const std::string cases[] = {
      ":0300000002000bf0\r\n:00000001ff\r\n",
      // A leading extended address record of 0000 whose two bytes a gap absorbs.
      ":020000040000FA\n:0100000011EE\n:0100100022CD\n" + eof,
      // All data under one extended address: the image carries no load address.
      ":020000040800F2\n:0100000011EE\n:0100100022CD\n" + eof,
      // Blank lines; a record after the end record, which both ignore.
      ":0100000011EE\n\n\n:0100100022CD\n" + eof + ":0100200033AC\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const HexInspection inspection = InspectHexText(text.data(), text.size());
    EXPECT_TRUE(inspection.inspected);
    EXPECT_TRUE(inspection.clean()) << Describe(inspection.findings);
    const auto [loaded, plain] = BothImages(text);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(loaded, *plain);
  }
}

// Generated files, plain or with one quirk each: whenever the inspection finds nothing, the
// loader's image is objcopy's.
TEST_F(HexInspectionTest, NoFindingsMeansTheObjcopyImageOnGeneratedFiles) {
  std::mt19937 rng(16);
  auto chance = [&rng](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  auto below = [&rng](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
  };
  int clean = 0, found = 0;
  for (int n = 0; n < 100; ++n) {
    SCOPED_TRACE(::testing::Message() << "file " << n);
    const bool lower = chance(20);
    std::vector<std::string> lines;
    if (chance(40)) lines.push_back(Record(0x04, 0, {0x00, static_cast<uint8_t>(below(3))}, lower));
    uint32_t address = chance(50) ? 0 : below(0x400);
    const int records = 1 + static_cast<int>(below(30));
    for (int i = 0; i < records && address < 0xFF00; ++i) {
      Bytes data(1 + below(32));
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
      lines.push_back(Record(0x00, static_cast<uint16_t>(address), data, lower));
      address += static_cast<uint32_t>(data.size()) + (chance(30) ? below(64) : 0);
    }
    if (chance(30)) lines.push_back(Record(0x05, 0, {0, 0, 0, 0}, lower));
    std::shuffle(lines.begin() + (lines.front()[8] == '4' ? 1 : 0), lines.end(), rng);

    // One quirk, in a random record line.
    const size_t at = below(static_cast<uint32_t>(lines.size()));
    std::string& line = lines[at];
    switch (below(8)) {
      case 0:  // checksum digit changed
        line.back() = line.back() == '0' ? '1' : '0';
        break;
      case 1:  // a data digit that is none
        if (line.size() > 11) line[9] = 'Z';
        break;
      case 2:  // the colon lost
        line.erase(0, 1);
        break;
      case 3:  // cut short
        line.resize(line.size() - 4);
        break;
      case 4:  // a second 64 KiB segment
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), Record(0x04, 0, {0x00, 0x07}));
        break;
      case 5:  // data written again, one byte further on
        lines.push_back(Record(
            0x00, static_cast<uint16_t>(std::stoul(line.substr(3, 4), nullptr, 16) + 1), {0xA5}));
        break;
      case 6:  // a start segment address
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(at),
                     Record(0x03, 0, {0x12, 0x34, 0, 0}));
        break;
      default:  // plain
        break;
    }
    std::string text;
    for (const std::string& l : lines) text += l + (chance(50) ? "\r\n" : "\n");
    text += ":00000001FF\n";

    const HexInspection inspection = InspectHexText(text.data(), text.size());
    ASSERT_TRUE(inspection.inspected);
    if (!inspection.clean()) {
      ++found;
      continue;
    }
    ++clean;
    const auto [loaded, plain] = BothImages(text);
    ASSERT_TRUE(plain.has_value()) << text;
    EXPECT_EQ(loaded, *plain) << text;
  }
  // Both outcomes occurred often enough for the comparison to mean something.
  EXPECT_GE(clean, 15);
  EXPECT_GE(found, 15);
}

TEST(HexInspection, SaysNothingWithoutAnEndRecordAndKeepsTheFirstFindingsOfAManyFaultFile) {
  const std::string noEnd = ":0100000011EF\n";
  EXPECT_FALSE(InspectHexText(noEnd.data(), noEnd.size()).inspected);

  std::string text;
  for (int i = 0; i < 300; ++i) text += Record(0x00, static_cast<uint16_t>(i), {0x11}) + "X\n";
  text += ":00000001FF\n";
  const HexInspection inspection = InspectHexText(text.data(), text.size());
  EXPECT_EQ(inspection.total, 300u);
  ASSERT_EQ(inspection.findings.size(), kMaxHexFindingsKept);
  EXPECT_EQ(inspection.findings.front(), Finding(HexFindingKind::kOutsideText, 1));
  EXPECT_EQ(inspection.findings.back(), Finding(HexFindingKind::kOutsideText, 100));
}

// A file is read through a window much smaller than an image's text: records, line ends and
// the end record's head fall across its edges. The file must be judged as its text is.
TEST(HexInspection, AFileIsJudgedAsItsText) {
  // About 16 KiB of text up to the end record, with a finding of each kind of the walk.
  std::string body;
  for (int i = 0; i < 480; ++i) {
    std::string record = Record(0x00, static_cast<uint16_t>(i * 16 + 0x100), Bytes(12, 0x5A));
    if (i == 100) record.back() = record.back() == '0' ? '1' : '0';  // checksum
    if (i == 200) record.erase(0, 1);                                // colon lost
    if (i == 300) record.resize(record.size() - 6);                  // cut short
    if (i == 400) record[12] = 'q';                                  // bad digit
    body += record + (i % 3 == 0 ? "\r\n" : "\n");
  }
  body += Record(0x00, 0x0110, {0xEE});  // overlaps
  body += "\n" + Record(0x05, 0, {0, 0, 0, 0}) + "\n";
  TempDir dir;
  int n = 0;
  auto check = [&](const std::string& text) {
    SCOPED_TRACE(::testing::Message() << "case " << n << ", " << text.size() << " bytes");
    const HexInspection fromText = InspectHexText(text.data(), text.size());
    const HexInspection fromFile =
        InspectHexFile(dir.Write(TempDir::NumberedName("f", n++, ".hex"), text));
    EXPECT_EQ(fromFile.inspected, fromText.inspected);
    EXPECT_EQ(fromFile.findings, fromText.findings) << Describe(fromFile.findings);
    EXPECT_EQ(fromFile.total, fromText.total);
    EXPECT_EQ(fromFile.shift, fromText.shift);
    EXPECT_EQ(fromFile.padding, fromText.padding);
    return fromText;
  };
  // Shifted a byte at a time, so that the end record's head straddles the window's edge.
  for (size_t lead = 0; lead < 24; ++lead) {
    const HexInspection inspection =
        check(std::string(lead, '\n') + body + ":00000001FF\n" + Record(0x00, 0, {1}) + "\n");
    EXPECT_TRUE(inspection.inspected);
    // The six above, and the rest of the line the short record read into, skipped.
    EXPECT_EQ(inspection.total, 7u) << Describe(inspection.findings);
  }
  // Three windows of text; no end record; a NUL before the end record.
  std::string large;
  for (int i = 0; i < 3; ++i) large += body;
  EXPECT_TRUE(check(large + ":00000001FF\n").inspected);
  EXPECT_FALSE(check(large).inspected);
  EXPECT_FALSE(check(large + std::string(1, '\0') + ":00000001FF\n").inspected);
  EXPECT_TRUE(check(large + ":00000001FF\n" + std::string(1, '\0')).inspected);

  EXPECT_FALSE(InspectHexFile(dir.path() + "/missing.hex").inspected);
  EXPECT_FALSE(InspectHexFile(dir.path()).inspected);  // a folder
}
