// An image file read once: bytes, checksum, SHA-256 and HEX findings all come from one open
// of the file, and a file that holds no usable image says why, with the loader's result.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "image/file_read.h"
#include "image/image_buffers.h"
#include "operations/loaded_image.h"
#include "support/temp_dir.h"

namespace {

// The files opened for reading while an object of this class lives.
class OpenCounter {
 public:
  OpenCounter() {
    std::lock_guard<std::mutex> lock(Mutex());
    Counts().clear();
    SetFileOpenObserver(&Note);
  }
  ~OpenCounter() { SetFileOpenObserver(nullptr); }
  int Opens(const std::string& path) const {
    std::lock_guard<std::mutex> lock(Mutex());
    const auto it = Counts().find(path);
    return it == Counts().end() ? 0 : it->second;
  }

 private:
  static void Note(const std::string& path) {
    std::lock_guard<std::mutex> lock(Mutex());
    ++Counts()[path];
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, int>& Counts() {
    static std::map<std::string, int> counts;
    return counts;
  }
};

// "abc": DataCrc16 (CRC-16/XMODEM) 9D D6 as the dialog shows it for these three bytes, and
// the SHA-256 of FIPS 180-2's first example.
constexpr uint16_t kAbcChecksum = 0x9DD6;
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(LoadedImage, HexAndBinGiveBytesChecksumAndDigestFromOneOpen) {
  TempDir dir;
  const std::string hex = dir.Write("abc.hex", ":03000000616263D7\r\n:00000001FF\r\n");
  const std::string bin = dir.Write("abc.bin", "abc");
  for (const auto& [path, kind] : {std::pair{hex, IMAGE_HEX}, std::pair{bin, IMAGE_BIN}}) {
    SCOPED_TRACE(path);
    const OpenCounter counter;
    const LoadedImage image = ReadImageFile(path, kind);
    EXPECT_TRUE(image.usable());
    EXPECT_EQ(image.result, 3);
    EXPECT_EQ(std::string(image.bytes.begin(), image.bytes.end()), "abc");
    EXPECT_EQ(image.checksum, kAbcChecksum);
    EXPECT_EQ(image.Sha256Hex(), kAbcSha256);
    EXPECT_EQ(image.hex.inspected, kind == IMAGE_HEX);
    EXPECT_TRUE(image.hex.clean());
    EXPECT_EQ(counter.Opens(path), 1);
  }
}

TEST(LoadedImage, HexFindingsComeFromTheSameRead) {
  TempDir dir;
  // The record's checksum should be D7; the lenient loader takes the data all the same.
  const std::string path = dir.Write("bad.hex", ":03000000616263F7\n:00000001FF\n");
  const OpenCounter counter;
  const LoadedImage image = ReadImageFile(path, IMAGE_HEX);
  EXPECT_TRUE(image.usable());
  EXPECT_EQ(image.checksum, kAbcChecksum);
  ASSERT_EQ(image.hex.findings.size(), 1u);
  EXPECT_EQ(image.hex.findings[0].kind, HexFindingKind::kChecksum);
  EXPECT_EQ(image.hex.findings[0].line, 1u);
  EXPECT_EQ(image.hex.findings[0].stated, 0xF7);
  EXPECT_EQ(image.hex.findings[0].expected, 0xD7);
  EXPECT_EQ(counter.Opens(path), 1);
}

TEST(LoadedImage, FilesWithoutAnImageSayWhyWithTheLoadersResult) {
  TempDir dir;
  // 1100 records of 255 bytes, all at address 0: more bytes counted than an image holds.
  std::string overCapacity;
  for (int i = 0; i < 1100; ++i) overCapacity += ":FF000000" + std::string(2 * 255, '0') + "01\n";
  overCapacity += ":00000001FF\n";
  const struct {
    std::string path;
    ImageFileKind kind;
    InputFault fault;
    int32_t result;  // image_loader.h's codes, which the dialog keeps as its length
    int64_t limit;
    int opens;
  } cases[] = {
      {dir.path() + "/missing.hex", IMAGE_HEX, InputFault::kCannotRead, LOAD_CANNOT_OPEN, 0, 1},
      {dir.path() + "/missing.bin", IMAGE_BIN, InputFault::kCannotRead, LOAD_BIN_CANNOT_OPEN, 0, 1},
      {dir.Write("huge.bin", std::string(262145, 'a')), IMAGE_BIN, InputFault::kFileTooLarge,
       IMAGE_TOO_LARGE, 262144, 1},
      {dir.Write("full.bin", std::string(262144, 'a')), IMAGE_BIN, InputFault::kNone, 262144, 0, 1},
      {dir.Write("empty.bin", ""), IMAGE_BIN, InputFault::kEmpty, 0, 0, 1},
      {dir.Write("only-end.hex", ":00000001FF\n"), IMAGE_HEX, InputFault::kEmpty, 0, 0, 1},
      {dir.Write("noend.hex", ":0100000011EE\n"), IMAGE_HEX, InputFault::kNoEndRecord,
       LOAD_NO_END_RECORD, 0, 1},
      {dir.Write("over.hex", overCapacity), IMAGE_HEX, InputFault::kImageTooLarge, IMAGE_TOO_LARGE,
       262144, 1},
      // Of no known kind: refused unread.
      {dir.Write("notes.txt", "abc"), IMAGE_UNSUPPORTED, InputFault::kUnsupportedKind, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const OpenCounter counter;
    const LoadedImage image = ReadImageFile(c.path, c.kind);
    EXPECT_EQ(image.refusal.fault, c.fault);
    EXPECT_EQ(image.usable(), c.fault == InputFault::kNone);
    EXPECT_EQ(image.result, c.result);
    EXPECT_EQ(image.refusal.limit, c.limit);
    if (c.fault != InputFault::kNone) {
      EXPECT_EQ(image.refusal.file, c.path);
      EXPECT_TRUE(image.bytes.empty());
      EXPECT_EQ(image.checksum, 0);  // DataCrc16 of no bytes
    }
    if (c.fault == InputFault::kCannotRead) {
      EXPECT_FALSE(image.refusal.detail.empty());
    }
    EXPECT_EQ(counter.Opens(c.path), c.opens);
  }
}

}  // namespace
