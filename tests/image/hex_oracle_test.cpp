// LoadHexImage against an independent converter: binutils' objcopy turns the same HEX files
// into binary images, which must equal ours byte for byte. The files are what objcopy and
// our loader agree on: data records only, 16-bit addresses, no overlaps, an end record.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/image_buffers.h"
#include "image/image_loader.h"
#include "support/temp_dir.h"

// Builds forty Intel HEX files from seeded random data, has objcopy convert each, and compares the
// outcome with what LoadHexImage writes. RandomSegments picks addresses and contents, DataRecord
// turns each segment into text, and the test adds the end record before handing the same file to
// both converters. One generator runs through all files, so an extra draw in one file changes
// those after it. Without an objcopy in the search path the test is skipped.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

std::string FindObjcopy() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= lets the last entry be tried, and min turns a failed find into the end of the string.
  // For "/a:/b", start runs 0, 3, 6, and 6 exceeds the size 5, which ends the loop.
  while (start <= dirs.size()) {
    const size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, colon - start) + "/objcopy";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return {};
}

// Runs objcopy -I ihex -O binary in out; true when it exits with status 0.
bool RunObjcopy(const std::string& objcopy, const std::string& in, const std::string& out) {
  // args owns the characters that argv points into, so it must not change or go away before the
  // spawn call.
  std::vector<std::string> args = {objcopy, "-I", "ihex", "-O", "binary", in, out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, objcopy.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child killed by a signal has no exit status, so WIFEXITED is asked first and such a run
  // counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Segment {
  uint16_t address;
  Bytes data;
};

std::string DataRecord(const Segment& s, bool lowerCase) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  Bytes fields = {static_cast<uint8_t>(s.data.size()), static_cast<uint8_t>(s.address >> 8),
                  static_cast<uint8_t>(s.address), 0x00};
  fields.insert(fields.end(), s.data.begin(), s.data.end());
  uint8_t sum = 0;
  for (uint8_t b : fields) sum = static_cast<uint8_t>(sum + b);
  // The negated sum makes all bytes of the record add up to 0 modulo 256: data 22 at address 0010
  // gives 01+00+10+00+22 = 33 and the checksum CD.
  fields.push_back(static_cast<uint8_t>(-sum));
  std::string text = ":";
  for (uint8_t b : fields) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text + "\r\n";
}

// Records that tile [base, ...) with random sizes and gaps, shuffled.
std::vector<Segment> RandomSegments(std::mt19937& rng, int fileIndex) {
  std::vector<Segment> segments;
  const bool large = fileIndex % 8 == 0;  // some files of about 60 KiB in 16-byte records
  uint32_t address = std::uniform_int_distribution<uint32_t>(0, large ? 0x0800 : 0x8000)(rng);
  const int records = large ? 3800 : std::uniform_int_distribution<int>(1, 60)(rng);
  for (int i = 0; i < records; ++i) {
    const uint32_t size = large ? 16 : std::uniform_int_distribution<uint32_t>(1, 40)(rng);
    // Ending exactly at 0x10000 is allowed, as the last byte is then at 0xFFFF. The start is at
    // most 0x8000, so at least one segment always results.
    if (address + size > 0x10000) break;
    Segment s{static_cast<uint16_t>(address), Bytes(size)};
    for (uint8_t& b : s.data) b = static_cast<uint8_t>(rng());
    segments.push_back(std::move(s));
    const uint32_t gap = std::uniform_int_distribution<uint32_t>(0, 3)(rng) == 0
                             ? std::uniform_int_distribution<uint32_t>(1, 300)(rng)
                             : 0;
    address += size + gap;
  }
  std::shuffle(segments.begin(), segments.end(), rng);
  return segments;
}

}  // namespace

TEST(LoadHexImageOracle, MatchesObjcopyOnRandomFiles) {
  const std::string objcopy = FindObjcopy();
  if (objcopy.empty()) GTEST_SKIP() << "objcopy not found";
  TempDir dir;
  std::mt19937 rng(20220921);
  static Bytes dest(IMAGE_CAPACITY);
  for (int n = 0; n < 40; ++n) {
    SCOPED_TRACE(::testing::Message() << "file " << n);
    std::string text;
    for (const Segment& s : RandomSegments(rng, n)) text += DataRecord(s, n % 5 == 1);
    text += ":00000001FF\r\n";
    const std::string hex = dir.Write(TempDir::NumberedName("in", n, ".hex"), text);
    const std::string bin = dir.path() + "/" + TempDir::NumberedName("out", n, ".bin");
    ASSERT_TRUE(RunObjcopy(objcopy, hex, bin));
    const Bytes expected = ReadFile(bin);
    ASSERT_FALSE(expected.empty());

    // dest still holds the previous file's image; left there, old bytes could hide ones the loader
    // failed to write.
    std::fill(dest.begin(), dest.end(), 0);
    const int length = LoadHexImage(hex, dest.data());
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dest.begin()));
  }
}
