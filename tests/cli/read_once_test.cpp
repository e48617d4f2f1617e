// qarvel reads each image file once per run: the bytes its checks judged are the bytes it
// sends. Every open of the file rewrites it first, so that a second read would find other
// bytes (an image the checks refuse); the run must still succeed, with the first bytes
// on record and verified on the chip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/device_runs.h"
#include "commands/main_dialog_logic.h"
#include "image/file_read.h"
#include "operations/sha256.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace {

// The files a run reads: each open is counted and, before it happens, the file's content
// becomes the next version (the first version at the first open, the refused one after).
class ChangingFiles {
 public:
  ChangingFiles() { SetFileOpenObserver(&OnOpen); }
  ~ChangingFiles() {
    SetFileOpenObserver(nullptr);
    std::lock_guard<std::mutex> lock(Mutex());
    State().clear();
  }
  void Add(const std::string& path, std::string first, std::string later) {
    std::lock_guard<std::mutex> lock(Mutex());
    State()[path] = {std::move(first), std::move(later), 0};
    Write(path, "(not opened yet)");
  }
  int Opens(const std::string& path) {
    std::lock_guard<std::mutex> lock(Mutex());
    return State()[path].opens;
  }

 private:
  struct File {
    std::string first, later;
    int opens;
  };
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(Utf8Path(path), std::ios::binary | std::ios::trunc) << bytes;
  }
  static void OnOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(Mutex());
    // The run opens the path as given or as its full path.
    for (auto& [name, file] : State()) {
      if (std::filesystem::absolute(Utf8Path(name)) != std::filesystem::absolute(Utf8Path(path)))
        continue;
      Write(name, file.opens == 0 ? file.first : file.later);
      ++file.opens;
    }
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, File>& State() {
    static std::map<std::string, File> files;
    return files;
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Sha256Of(const std::string& bytes) {
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

int RunQarvel(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, g_chipNames, CHIP_MODEL_COUNT);
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  return RunSingleDevice(parsed.options);
}

class ReadOnce : public ::testing::Test {
 protected:
  void SetUp() override { ResetProcessState(); }
  void TearDown() override { ResetProcessState(); }
  TempDir dir;
  const std::string csv = dir.path() + "/runs.csv";
  ChangingFiles files;
  // What a second read would find: refused for its kind, its size and its findings alike.
  const std::string refused = std::string(20000, '\x5A');
};

TEST_F(ReadOnce, HexAndBinFilesAreOpenedOnceAndTheirFirstBytesAreSent) {
  // "abc" at address 0, a plain HEX file without findings.
  const std::string hexText = ":03000000616263D7\n:00000001FF\n";
  const struct {
    std::string name, first, image;
  } cases[] = {
      {"image.hex", hexText, "abc"},
      {"image.bin", std::string(3000, '\x11') + "tail", std::string(3000, '\x11') + "tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name;
    files.Add(path, c.first, refused);
    EXPECT_EQ(RunQarvel({"--simulate", "--no-ledger", "--quiet", "--log-csv", csv, "program", path,
                         "--chip", "TQ3K7001"}),
              0);
    EXPECT_EQ(files.Opens(path), 1);
    // The record names the bytes sent (verified on the chip by the read-back).
    EXPECT_NE(ReadAll(csv).find(Sha256Of(c.image)), std::string::npos) << ReadAll(csv);
    EXPECT_EQ(ReadAll(csv).find(Sha256Of(refused)), std::string::npos);
  }
}

TEST_F(ReadOnce, EachFileOfAPairIsOpenedOnce) {
  const std::string boot = dir.path() + "/boot.bin";
  const std::string app = dir.path() + "/app.bin";
  const std::string bootBytes(1000, '\x42');
  const std::string appBytes(2000, '\x43');
  files.Add(boot, bootBytes, refused);
  files.Add(app, appBytes, refused);
  EXPECT_EQ(RunQarvel({"--simulate", "--no-ledger", "--quiet", "--log-csv", csv, "program",
                       "--boot", boot, "--app", app, "--chip", "TQ3K7001"}),
            0);
  EXPECT_EQ(files.Opens(boot), 1);
  EXPECT_EQ(files.Opens(app), 1);
  // The pair as composed: BOOT in the 1536-byte boot area, zeros behind it, then the APP.
  const std::string composed = bootBytes + std::string(1536 - bootBytes.size(), '\0') + appBytes;
  EXPECT_NE(ReadAll(csv).find(Sha256Of(composed)), std::string::npos) << ReadAll(csv);
}

TEST_F(ReadOnce, UpgradeFileIsOpenedOnce) {
  const std::string firmware = dir.path() + "/firmware.bin";
  const std::string bytes(5000, '\x77');
  files.Add(firmware, bytes, "");  // a second read would find an empty file
  EXPECT_EQ(RunQarvel({"--simulate", "--no-ledger", "--quiet", "--yes", "--log-csv", csv, "upgrade",
                       firmware}),
            0);
  EXPECT_EQ(files.Opens(firmware), 1);
  EXPECT_NE(ReadAll(csv).find(Sha256Of(bytes)), std::string::npos) << ReadAll(csv);
}

}  // namespace
