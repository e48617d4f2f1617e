// The HEX and BIN loaders and the file-kind rule: documented cases as tables of file text and
// expected image, plus the guards against oversized files and records cut off by the end.
#include "image/image_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/image_buffers.h"
#include "support/temp_dir.h"

using namespace std::string_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xAA;

Bytes Zeros(size_t n) {
  return Bytes(n, 0x00);
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One well-formed Intel HEX record (checksum included), written independently of the loader.
std::string Record(uint8_t type, uint16_t address, const Bytes& data) {
  static const char kDigits[] = "0123456789ABCDEF";
  Bytes fields = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                  static_cast<uint8_t>(address), type};
  fields.insert(fields.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : fields) sum = static_cast<uint8_t>(sum + b);
  fields.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  for (uint8_t b : fields) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text + "\n";
}

// A destination the size of an image buffer, filled with a marker so that every byte the
// loader writes, and every byte it must not write, can be told apart.
struct Destination {
  Bytes bytes = Bytes(IMAGE_CAPACITY, kUntouched);
  uint8_t* data() { return bytes.data(); }

  // The first length bytes equal image and nothing behind them was written.
  ::testing::AssertionResult Holds(const Bytes& image) const {
    if (!std::equal(image.begin(), image.end(), bytes.begin()))
      return ::testing::AssertionFailure() << "image bytes differ";
    const auto stray = std::find_if(bytes.begin() + static_cast<ptrdiff_t>(image.size()),
                                    bytes.end(), [](uint8_t b) { return b != kUntouched; });
    if (stray != bytes.end())
      return ::testing::AssertionFailure()
             << "byte written past the image at offset " << (stray - bytes.begin());
    return ::testing::AssertionSuccess();
  }
};

struct HexCase {
  const char* what;
  std::string text;
  int length;
  Bytes image;  // expected first length bytes; empty when nothing may be written
};

void RunHexCases(const std::vector<HexCase>& cases) {
  TempDir dir;
  int n = 0;
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write(TempDir::NumberedName("case", n++, ".hex"), c.text);
    Destination dest;
    EXPECT_EQ(LoadHexImage(path, dest.data()), c.length);
    EXPECT_TRUE(dest.Holds(c.image));
  }
}

}  // namespace

TEST(ClassifyImageFile, DecidesByTheLastThreeBytesCaseSensitively) {
  const struct {
    const char* path;
    ImageFileKind kind;
  } cases[] = {
      {"/home/op/fw.hex", IMAGE_HEX},
      {"C:\\fw\\FW.HEX", IMAGE_HEX},
      {"imagehex", IMAGE_HEX},  // no dot needed
      {"hex", IMAGE_HEX},       // the whole path when three bytes long
      {"fw.bin", IMAGE_BIN},
      {"FW.BIN", IMAGE_BIN},
      {"fw.Hex", IMAGE_UNSUPPORTED},  // mixed case
      {"fw.hEX", IMAGE_UNSUPPORTED},
      {"fw.Bin", IMAGE_UNSUPPORTED},
      {"fw.bin.txt", IMAGE_UNSUPPORTED},
      {"fw.hex ", IMAGE_UNSUPPORTED},
      {"ex", IMAGE_UNSUPPORTED},
      {"", IMAGE_UNSUPPORTED},
      {"fw.txt", IMAGE_UNSUPPORTED},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyImageFile(c.path), c.kind) << c.path;
}

TEST(LoadHexImage, DocumentedExamples) {
  const std::string ela = ":020000040000FA\n:0400000001020304F2\n";
  RunHexCases({
      {"three data bytes", ":0300000002000BF0\n:00000001FF\n", 3, {0x02, 0x00, 0x0B}},
      {"lowest address becomes offset 0", ":02010000AABB98\n:00000001FF\n", 2, {0xAA, 0xBB}},
      {"extended linear address record counts its two bytes", ela + ":00000001FF\n", 6,
       Bytes{1, 2, 3, 4} + Zeros(2)},
      {"start address record counts its four bytes", ela + ":0400000500000000F7\n:00000001FF\n", 10,
       Bytes{1, 2, 3, 4} + Zeros(6)},
      {"gap filled with zeros", ":0100000011EE\n:0100100022CD\n:00000001FF\n", 17,
       Bytes{0x11} + Zeros(15) + Bytes{0x22}},
      {"records in reverse order", ":0100100022CD\n:0100000011EE\n:00000001FF\n", 17,
       Bytes{0x11} + Zeros(15) + Bytes{0x22}},
      {"wrong checksum is not checked", ":0300000002000BFF\n:00000001FF\n", 3, {0x02, 0x00, 0x0B}},
      {"lower-case digits", ":0300000002000bf0\n:00000001ff\n", 3, {0x02, 0x00, 0x0B}},
      {"record after the end-of-file record ignored",
       ":0100000011EE\n:00000001FF\n:0100010022DC\n",
       1,
       {0x11}},
      {"no end-of-file record", ":0100000011EE\n:0100010022DC\n", LOAD_NO_END_RECORD, {}},
      {"text begins with the end-of-file record", ":00000001FF\n:0100000011EE\n", 0, {}},
      {"empty file", "", LOAD_NO_END_RECORD, {}},
  });
}

TEST(LoadHexImage, KeepsTheDocumentedQuirks) {
  RunHexCases({
      {"no line ends needed", ":0100000011EE:0100010022DC:00000001FF", 2, {0x11, 0x22}},
      {"CR LF line ends and stray text skipped",
       "; comment\r\n:0100000011EE\r\njunk:0100010022DC\r\n:00000001FF\r\n",
       2,
       {0x11, 0x22}},
      {"extended linear address not applied: 16-bit address places the data",
       ":020000040001F9\n:0100100022CD\n:00000001FF\n", 17, Zeros(16) + Bytes{0x22}},
      {"extended segment address not applied", ":020000021000EC\n:0100100022CD\n:00000001FF\n", 17,
       Zeros(16) + Bytes{0x22}},
      {"records at one address: both counted in the length, later one wins",
       ":0100000011EE\n:0100000022DD\n:00000001FF\n",
       2,
       {0x22, 0x00}},
      {"the end-of-file record head ends the parse even without its checksum",
       ":0100000011EE\n:00000001",
       1,
       {0x11}},
      {"text ends at the first NUL", ":0100000011EE\n\0:00000001FF\n"s, LOAD_NO_END_RECORD, {}},
      {"NUL after the end record", ":0100000011EE\n:00000001FF\n\0garbage"s, 1, {0x11}},
  });
}

TEST(LoadHexImage, BadDigitsInheritFromThePreviousRecord) {
  RunHexCases({
      {"byte count inherited",
       ":020000001122CB\n:ZZ0002003344xx\n:00000001FF\n",
       4,
       {0x11, 0x22, 0x33, 0x44}},
      {"address high byte inherited", ":0112000011DC\n:01ZZ100022xx\n:00000001FF\n", 17,
       Bytes{0x11} + Zeros(15) + Bytes{0x22}},
      {"address low byte inherited", ":0100100011DE\n:0101ZZ0022xx\n:00000001FF\n", 257,
       Bytes{0x11} + Zeros(255) + Bytes{0x22}},
      {"record type inherited: data", ":0100000011EE\n:010010ZZ22xx\n:00000001FF\n", 17,
       Bytes{0x11} + Zeros(15) + Bytes{0x22}},
      {"record type inherited: extended address stays unplaced",
       ":020000040000FA\n:010010ZZ22xx\n:00000001FF\n", 17, Zeros(17)},
      {"bad data byte repeats the previous one",
       ":0300000011G133xx\n:00000001FF\n",
       3,
       {0x11, 0x11, 0x33}},
      {"bad first data byte repeats the address high byte",
       ":02AB0000XY22xx\n:00000001FF\n",
       2,
       {0xAB, 0x22}},
  });
}

TEST(LoadHexImage, BadFieldsOfTheFirstRecordAreZero) {
  RunHexCases({
      {"count, address and type of the first record", ":ZZZZZZ0000\n:0100100022CD\n:00000001FF\n",
       17, Zeros(16) + Bytes{0x22}},
      {"address low byte and type; first data byte repeats the address high byte",
       ":01ABZZGGGGxx\n:01AB01005Axx\n:00000001FF\n",
       2,
       {0xAB, 0x5A}},
  });
}

// The end-of-file record bounds where records may start, not what they read: a record
// that starts before it reads its fields at their fixed places, through the end record if
// need be, and bad digits there inherit as anywhere else.
TEST(LoadHexImage, EndRecordBoundsWhereRecordsStart) {
  RunHexCases({
      {"data runs into the end-of-file record",
       ":0600000001020304F2\n:00000001FF\n",
       6,
       {0x01, 0x02, 0x03, 0x04, 0xF2, 0xF2}},
      {"second byte read from the end record's colon", ":0100000011EE\n:02001000AA:00000001FF\n",
       18, Bytes{0x11} + Zeros(15) + Bytes{0xAA, 0xAA}},
      // Address low byte ":0" inherits 00; type and data are read from the end record.
      {"header read through the end record", ":0100000011EE\n:0100:00000001FF\n", 2, {0x00, 0x00}},
      // The count field ":0" inherits 01; the one data byte is the end record's "1F".
      {"colon right before the end", ":0100000011EE\n::00000001FF\n", 2, {0x1F, 0x00}},
      {"data ends exactly at the end", ":0100000011:00000001FF", 1, {0x11}},
  });
}

// Nothing outside the text is read: a record whose data would reach past the end of the
// text, or past its first NUL, ends the parse and does not count.
TEST(LoadHexImage, RecordRunningPastTheTextEndsTheParse) {
  RunHexCases({
      {"declared count far beyond the text",
       ":0100000011EE\n:FF001000AABB\n:00000001FF\n",
       1,
       {0x11}},
      {"data would reach past the last byte", ":0100000011EE\n:08001000AA:00000001", 1, {0x11}},
      {"data would reach past the first NUL",
       ":0100000011EE\n:08001000AA:00000001\0FFFFFFFFFFFF\n"s,
       1,
       {0x11}},
  });
}

TEST(LoadHexImage, OverlappingRecordsEnlargeTheLength) {
  RunHexCases({
      // A 16-byte record at 0x10 reaches past the shorter record at the highest address
      // (0x11); the documented length would be max(0x11 + 1, 18) = 18.
      {"long record below a short one at the highest address",
       Record(0, 0x0000, {0x11}) +
           Record(0, 0x0010,
                  {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC,
                   0xAD, 0xAE, 0xAF}) +
           Record(0, 0x0011, {0x55}) + ":00000001FF\n",
       32,
       Bytes{0x11} + Zeros(15) +
           Bytes{0xA0, 0x55, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD,
                 0xAE, 0xAF}},
      // The later, shorter record at the same address sets the kept count to 1.
      {"shorter record later at the same address",
       ":0400100001020304E2\n:01001000AA45\n:00000001FF\n",
       4,
       {0xAA, 0x02, 0x03, 0x04}},
  });
}

TEST(LoadHexImage, ImageLargerThanTheBufferIsRefusedUnwritten) {
  // Every record counts toward the length, which is the total of the byte counts minus the
  // lowest address when that is the larger. n records of 128 bytes at one address a make a
  // length of 128 n - a: exactly a full buffer, or one record too much.
  const Bytes block(128, 0x5C);
  const auto file = [&](uint16_t address, int records) {
    std::string text;
    for (int i = 0; i < records; ++i) text += Record(0, address, block);
    return text + ":00000001FF\n";
  };
  const int full = IMAGE_CAPACITY / 128;
  const Bytes image = block + Zeros(IMAGE_CAPACITY - 128);
  RunHexCases({
      {"exactly IMAGE_CAPACITY", file(0x0000, full), IMAGE_CAPACITY, image},
      {"one record more", file(0x0000, full + 1), IMAGE_TOO_LARGE, {}},
      {"exactly IMAGE_CAPACITY above a high lowest address", file(0x8000, full + 256),
       IMAGE_CAPACITY, image},
      {"one record more above a high lowest address",
       file(0x8000, full + 257),
       IMAGE_TOO_LARGE,
       {}},
  });
}

TEST(LoadHexImage, FailsWhenTheFileCannotBeRead) {
  TempDir dir;
  Destination dest;
  EXPECT_EQ(LoadHexImage(dir.path() + "/missing.hex", dest.data()), LOAD_CANNOT_OPEN);
  EXPECT_EQ(LoadHexImage(dir.path(), dest.data()), LOAD_CANNOT_OPEN);  // a directory
  EXPECT_TRUE(dest.Holds({}));
}

TEST(LoadHexImage, EndlessDeviceIsRefusedNotReadForever) {
  Destination dest;
  EXPECT_EQ(LoadHexImage("/dev/zero", dest.data()), IMAGE_TOO_LARGE);
  EXPECT_TRUE(dest.Holds({}));
}

TEST(LoadHexImage, ClearsGapsInAnUnclearedBuffer) {
  // The trial buffer is loaded without clearing; gaps must still read as zero.
  TempDir dir;
  const std::string path = dir.Write("gap.hex", ":0100000011EE\n:0100040022D9\n:00000001FF\n");
  std::fill(std::begin(g_trialBuffer), std::end(g_trialBuffer), 0xFF);
  ASSERT_EQ(LoadHexImage(path, g_trialBuffer), 5);
  EXPECT_EQ(Bytes(g_trialBuffer, g_trialBuffer + 6), (Bytes{0x11, 0, 0, 0, 0x22, 0xFF}));
}

TEST(ParseHexImage, DamagedTextIsNeverReadOrWrittenOutOfBounds) {
  // Valid files with characters overwritten, cut short or with NULs put in. The text sits in
  // a buffer of exactly its size so that the address sanitizer sees any read past it.
  std::mt19937 rng(3101);
  Destination dest;
  static const char kAlphabet[] = ":0123456789ABCDEFabcdefGz\r\n";
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    const int records = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < records; ++i) {
      Bytes data(std::uniform_int_distribution<size_t>(0, 40)(rng));
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
      text += Record(static_cast<uint8_t>(rng() % 6), static_cast<uint16_t>(rng()), data);
    }
    text += ":00000001FF\n";
    const int damage = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < damage && !text.empty(); ++i) {
      const size_t at = rng() % text.size();
      text[at] = rng() % 50 == 0 ? '\0' : kAlphabet[rng() % (sizeof kAlphabet - 1)];
    }
    if (rng() % 4 == 0) text.resize(rng() % (text.size() + 1));

    const std::vector<char> exact(text.begin(), text.end());
    const int result = ParseHexImage(exact.data(), exact.size(), dest.data());
    ASSERT_GE(result, IMAGE_TOO_LARGE) << text;
    ASSERT_LE(result, IMAGE_CAPACITY) << text;
    const auto stray = std::find_if(dest.bytes.begin() + std::max(result, 0), dest.bytes.end(),
                                    [](uint8_t b) { return b != kUntouched; });
    ASSERT_EQ(stray, dest.bytes.end()) << "written past the image length\n" << text;
    std::fill(dest.bytes.begin(), dest.bytes.begin() + std::max(result, 0), kUntouched);
  }
}

TEST(ParseHexImage, InMemoryTextMatchesTheFileLoader) {
  const std::string text = ":0100100022CD\n:0100000011EE\n:00000001FF\n";
  Destination dest;
  EXPECT_EQ(ParseHexImage(text.data(), text.size(), dest.data()), 17);
  EXPECT_TRUE(dest.Holds(Bytes{0x11} + Zeros(15) + Bytes{0x22}));
  // The size bounds the text: the end record just behind it is not seen.
  Destination cut;
  EXPECT_EQ(ParseHexImage(text.data(), text.size() - 4, cut.data()), LOAD_NO_END_RECORD);
  EXPECT_TRUE(cut.Holds({}));
  EXPECT_EQ(ParseHexImage(text.data(), text.size(), nullptr), LOAD_CANNOT_OPEN);
}

TEST(LoadBinImage, CopiesTheWholeFileAndReturnsItsSize) {
  TempDir dir;
  Bytes content(300);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 1);
  Bytes full(IMAGE_CAPACITY);
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i ^ (i >> 8));
  const auto text = [](const Bytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  const struct {
    const char* what;
    std::string file;
    int result;
    Bytes image;
  } cases[] = {
      {"empty", "", 0, {}},
      {"300 bytes", text(content), 300, content},
      {"exactly IMAGE_CAPACITY", text(full), IMAGE_CAPACITY, full},
      {"one byte too many", text(full) + "x", IMAGE_TOO_LARGE, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write(TempDir::NumberedName("f", n++, ".bin"), c.file);
    Destination dest;
    EXPECT_EQ(LoadBinImage(path, dest.data(), 0, 0), c.result);
    EXPECT_TRUE(dest.Holds(c.image));
  }
}

TEST(LoadBinImage, FailuresWriteNothing) {
  TempDir dir;
  const std::string path = dir.Write("a.bin", "abc");
  Destination dest;
  EXPECT_EQ(LoadBinImage(path, nullptr, 0, 0), LOAD_NO_DESTINATION);
  EXPECT_EQ(LoadBinImage(dir.path() + "/missing.bin", dest.data(), 0, 0), LOAD_BIN_CANNOT_OPEN);
  EXPECT_EQ(LoadBinImage(dir.path(), dest.data(), 0, 0), LOAD_BIN_CANNOT_OPEN);
  // A device without end is cut off after one byte more than fits.
  EXPECT_EQ(LoadBinImage("/dev/zero", dest.data(), 0, 0), IMAGE_TOO_LARGE);
  EXPECT_TRUE(dest.Holds({}));
}

TEST(LoadBinImage, OffsetAndCountStayInsideTheFile) {
  TempDir dir;
  const std::string path = dir.Write("f.bin", "0123456789");
  const struct {
    int32_t offset, count;
    std::string copied;
  } cases[] = {
      {0, 0, "0123456789"}, {3, 4, "3456"}, {3, 0, "3456789"}, {8, 5, "89"},
      {10, 0, ""},          {40, 2, ""},    {-1, 0, ""},       {0, -5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " count " << c.count);
    Destination dest;
    EXPECT_EQ(LoadBinImage(path, dest.data(), c.offset, c.count), 10);  // always the file size
    EXPECT_TRUE(dest.Holds(Bytes(c.copied.begin(), c.copied.end())));
  }
}
