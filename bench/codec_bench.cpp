// Throughput of the codec and checksum functions on the transfer path, and of the HEX
// loader on a 60 KiB image; with objcopy present, the same file converted by a whole
// objcopy process for comparison.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/image_buffers.h"
#include "image/image_loader.h"
#include "link/frame_codec.h"
#include "link/protocol.h"

// Each benchmark prepares its input from seeded random bytes outside the timed loop, so a run
// repeats the same data and times only the call under test. The frame benchmarks go through shared
// link state: EncodeFrame leaves its result in g_txFrame, and DecodeByte gathers bytes until
// ClearReceiver empties the receiver. The loader and objcopy benchmarks read one HEX file, built
// on first use and removed at exit. The declaration below passes this process's environment to the
// spawned objcopy.
extern char** environ;

namespace {

// Stays below 64 KiB, so the 16-bit address field of a HEX record reaches every byte without
// extended-address records.
constexpr int kHexImageBytes = 60 * 1024;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void BM_Fcs16(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(Fcs16(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fcs16)->Arg(1028)->Arg(64 * 1024);

void BM_DataCrc16(benchmark::State& state) {
  const auto data = RandomBytes(static_cast<size_t>(state.range(0)), 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(DataCrc16(data.data(), static_cast<int32_t>(data.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataCrc16)->Arg(256)->Arg(1024)->Arg(64 * 1024);

// A firmware data block: the largest message the PC sends.
void BM_EncodeFrame(benchmark::State& state) {
  const auto message = RandomBytes(1028, 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeFrame(message.data(), message.size()));
    // The frame lands in a global buffer; this makes the compiler treat those writes as observed,
    // so they can't be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 1028);
}
BENCHMARK(BM_EncodeFrame);

// The bytes of one encoded frame fed to the receiver, which is emptied after each frame.
void BM_DecodeByte(benchmark::State& state) {
  const auto message = RandomBytes(static_cast<size_t>(state.range(0)), 4);
  const size_t n = EncodeFrame(message.data(), message.size());
  // Copied out of the shared transmit buffer, so the timed loop owns its input.
  const std::vector<uint8_t> frame(g_txFrame, g_txFrame + n);
  for (auto _ : state) {
    for (uint8_t b : frame) DecodeByte(b);
    benchmark::DoNotOptimize(g_rxCount);
    ClearReceiver();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_DecodeByte)->Arg(64)->Arg(1028)->Arg(2000);

// What the receive thread spends per frame: decode, FCS check, clear.
void BM_ReceiveFrame(benchmark::State& state) {
  // Same seed as BM_DecodeByte, so at 64 and 1028 bytes both decode the same frame and differ
  // mainly by the check.
  const auto message = RandomBytes(static_cast<size_t>(state.range(0)), 4);
  const size_t n = EncodeFrame(message.data(), message.size());
  const std::vector<uint8_t> frame(g_txFrame, g_txFrame + n);
  for (auto _ : state) {
    for (uint8_t b : frame) DecodeByte(b);
    // Must come before ClearReceiver, which discards the frame being checked.
    if (!CheckFrame()) {
      state.SkipWithError("frame not accepted");
      break;
    }
    ClearReceiver();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_ReceiveFrame)->Arg(64)->Arg(1028);

// The HEX file of a 60 KiB image in 16-byte records, written once.
class HexFile {
 public:
  HexFile() {
    // mkdtemp replaces the six X characters in place, hence the writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qp-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    path_ = dir_ + "/image.hex";
    const auto image = RandomBytes(kHexImageBytes, 5);
    std::string text;
    static const char kDigits[] = "0123456789ABCDEF";
    for (int address = 0; address < kHexImageBytes; address += 16) {
      // Record layout: data count, address high byte, address low byte, type 0 for data, 16 data
      // bytes, checksum.
      uint8_t fields[21] = {16, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                            0};
      uint8_t sum = 0;
      for (int i = 0; i < 16; ++i) fields[4 + i] = image[static_cast<size_t>(address + i)];
      for (int i = 0; i < 20; ++i) sum = static_cast<uint8_t>(sum + fields[i]);
      // Two's complement of the sum, so all 21 bytes add up to 0 modulo 256: a sum of 0x1A gives
      // 0xE6.
      fields[20] = static_cast<uint8_t>(-sum);
      text += ':';
      for (uint8_t b : fields) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
      }
      text += "\r\n";
    }
    text += ":00000001FF\r\n";
    // Binary mode keeps the CRLF as written; the temporary stream closes at the end of this
    // statement, before anything reads the file.
    std::ofstream(path_, std::ios::binary) << text;
    textBytes_ = static_cast<int64_t>(text.size());
  }
  ~HexFile() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  int64_t textBytes() const { return textBytes_; }

 private:
  std::string dir_, path_;
  int64_t textBytes_ = 0;
};

const HexFile& SharedHexFile() {
  static const HexFile file;
  return file;
}

void BM_LoadHexImage60K(benchmark::State& state) {
  const HexFile& file = SharedHexFile();
  for (auto _ : state) {
    if (LoadHexImage(file.path(), g_imageBuffer) != kHexImageBytes) {
      state.SkipWithError("unexpected image length");
      break;
    }
  }
  // Counts HEX text, not image bytes: 3840 records of 45 characters plus the 13-character end
  // record make 172813 per pass.
  state.SetBytesProcessed(state.iterations() * file.textBytes());
  state.counters["image_bytes"] = kHexImageBytes;
}
BENCHMARK(BM_LoadHexImage60K)->Unit(benchmark::kMicrosecond);

// The reference point for the HEX loader: a whole objcopy process on the same file.
void BM_ObjcopyProcess60K(benchmark::State& state) {
  const HexFile& file = SharedHexFile();
  std::string objcopy = "/usr/bin/objcopy";
  if (access(objcopy.c_str(), X_OK) != 0) {
    state.SkipWithError("objcopy not found");
    return;
  }
  std::string in = file.path(), out = file.dir() + "/image.bin";
  std::string args[] = {objcopy, "-I", "ihex", "-O", "binary", in, out};
  // Points into the strings of args, which must outlive the loop; the null pointer ends the list.
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                  args[4].data(), args[5].data(), args[6].data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // Short-circuit order matters: wait only for a child that started, and read the exit code only
    // after a normal exit.
    if (posix_spawn(&pid, objcopy.c_str(), nullptr, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("objcopy failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * file.textBytes());
}
// Wall time, because the conversion runs in a child whose CPU time the benchmark's own CPU clock
// does not count.
BENCHMARK(BM_ObjcopyProcess60K)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
