// qarvel judges every input before it opens a programmer or waits for one: a missing,
// empty, too-large or unknown file, an image too large for the chip and mode, a bad
// BOOT/APP pair, --iap on a model without IAP. Exit 2 at once, the file and the reason
// named, and no programmer touched. offline's typed count and rolling code too.
#include <gtest/gtest.h>

#include "cli/cli_process.h"
#include "support/temp_dir.h"

namespace {

const std::string kQarvel = QARVEL_EXE;
const std::string kVirtualProgrammer = VIRTUAL_PROGRAMMER_EXE;

class InputsCli : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string small = dir.Write("small.bin", std::string(100, 'a'));
  const std::string empty = dir.Write("empty.bin", "");
  // One byte more than an image may hold (256 KiB).
  const std::string huge = dir.Write("huge.bin", std::string(262145, 'a'));
  // One byte more than TQ3K500X takes in normal download (4 KiB).
  const std::string over4k = dir.Write("over4k.bin", std::string(4097, 'a'));
  // With the 1536-byte boot area one byte more than TQ3K7001's 16 KiB.
  const std::string overApp = dir.Write("overapp.bin", std::string(16384 - 1536 + 1, 'a'));
  const std::string boot2k = dir.Write("boot2k.bin", std::string(2048, 'a'));
  const std::string noEnd = dir.Write("noend.hex", ":0100000011EE\n");
  const std::string text = dir.Write("notes.txt", "abc");
  const std::string missing = dir.path() + "/missing.hex";
};

TEST_F(InputsCli, RefusedAtOnceWithTheFileAndTheReasonWhileWaitingForAProgrammer) {
  const struct {
    std::vector<std::string> args;
    std::string named;          // the file or option the message names, and the reason
    std::string reason;         // in the record too (the file named when empty)
    std::string recorded = {};  // the record's English, where the reason shown is the box
  } cases[] = {
      {{"program", missing, "--chip", "3"},
       "missing.hex: cannot be read",
       "No such file or directory"},
      {{"program", dir.path(), "--chip", "3", "--format", "bin"},
       ": cannot be read",
       "Is a directory"},
      {{"program", huge, "--chip", "3"}, "huge.bin: the file is larger than 262144 bytes", ""},
      {{"program", empty, "--chip", "3"}, "empty.bin: holds no image", ""},
      {{"program", noEnd, "--chip", "3"}, "noend.hex: no HEX end-of-file record", ""},
      {{"program", text, "--chip", "3"}, "notes.txt: unsupported file kind", ""},
      {{"program", over4k, "--chip", "TQ3K500X"},
       "over4k.bin: the image takes 4097 bytes",
       "more than the 4096 bytes TQ3K500X takes in normal download"},
      {{"offline", small, "--chip", "TQ3K500X", "--iap"}, "--iap: TQ3K500X", "no IAP download"},
      {{"program", small, "--chip", "TQ3K50017", "--iap"}, "--iap: TQ3K50017", "no IAP download"},
      {{"program", "--boot", small, "--app", small, "--chip", "TQ3K500X"},
       "TQ3K500X",
       "no IAP download"},
      {{"program", "--boot", missing, "--app", small, "--chip", "3"},
       "missing.hex: cannot be read",
       "No such file or directory"},
      {{"program", "--boot", empty, "--app", small, "--chip", "3"},
       "empty.bin: holds no image",
       ""},
      {{"program", "--boot", boot2k, "--app", small, "--chip", "3"},
       "boot2k.bin: BOOT image of 2048 bytes",
       "more than the 1536-byte boot area"},
      {{"program", "--boot", small, "--app", overApp, "--chip", "TQ3K7001"},
       "overapp.bin: APP image",
       "takes 16385 bytes, more than the 16384 bytes of TQ3K7001"},
      {{"program", "--boot", small, "--app", huge, "--chip", "3"},
       "huge.bin: the file is larger",
       ""},
      {{"offline", small, "--chip", "3", "--count", "12a"},
       "--count 12a: ",
       // The dialog's box, in the language shown (Chinese here), said once.
       "输入的烧录次数值中有非法字符，请重新输入！",
       "The programming count may hold decimal digits only"},
      {{"offline", small, "--chip", "3", "--rolling-start", "123", "--rolling-step", "00000000"},
       "--rolling-start 123 --rolling-step 00000000: ",
       "输入的初值或步长小于4个字节，请重新输入！",
       "The rolling code start value or step is shorter than 4 bytes"},
      {{"upgrade", missing, "--yes"}, "missing.hex: cannot be read", "No such file or directory"},
      {{"upgrade", huge, "--yes"}, "huge.bin: the file is larger than 262144 bytes", ""},
      {{"upgrade", text, "--yes"}, "notes.txt: unsupported file kind", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--wait", "600", "--device", "socket:/nonexistent", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Far below the 600 s it would wait for a programmer.
    const ProcessResult r = RunProcess(kQarvel, args, std::chrono::seconds(30));
    SCOPED_TRACE(c.named);
    ASSERT_EQ(r.status, 2) << r.err;  // one waiting run is enough to tell
    EXPECT_TRUE(Has(r.err, c.named)) << r.err;
    EXPECT_TRUE(Has(r.err, c.reason)) << r.err;
    // A refusal is said once.
    if (!c.reason.empty()) {
      EXPECT_EQ(r.err.find(c.reason), r.err.rfind(c.reason)) << r.err;
    }
    EXPECT_FALSE(Has(r.err, "waiting")) << r.err;
    // The record carries the same reason.
    std::string bad;
    const auto lines = JsonLines(r.out, &bad);
    ASSERT_FALSE(lines.empty()) << r.out;
    const JsonValue& result = lines.back();
    EXPECT_EQ(result["result"].text, "input error");
    const std::string recorded = !c.recorded.empty() ? c.recorded
                                 : c.reason.empty()  ? c.named
                                                     : c.reason;
    EXPECT_TRUE(Has(result["error"].text, recorded)) << result["error"].text;
  }
}

// The socket programmer serves one connection (--once): had the refused run connected,
// the run after it would find no programmer.
TEST_F(InputsCli, NoProgrammerIsOpenedForARefusedInput) {
  VirtualProgrammerServer server(kVirtualProgrammer, dir.path() + "/p.sock", {"--once"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"program", missing, "--chip", "3"},
        std::vector<std::string>{"program", small, "--chip", "1", "--iap"},
        std::vector<std::string>{"upgrade", huge, "--yes"}}) {
    std::vector<std::string> all = {"--device", server.device()};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(RunProcess(kQarvel, all).status, 2);
  }
  const ProcessResult r =
      RunProcess(kQarvel, {"--device", server.device(), "checksum", "--chip", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
