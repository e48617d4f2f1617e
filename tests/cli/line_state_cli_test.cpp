// qarvel against the socket programmer, process by process, on what one run leaves for the
// next: the line state each run records in the runtime folder on its way out (clean, or
// "may be busy" when it was killed or timed out), and a slow programmer whose early
// acknowledgement of the last block is followed by its refusal one answer time later.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/cli_process.h"
#include "operations/line_state.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace {

const std::string kQarvel = QARVEL_EXE;
const std::string kVirtualProgrammer = VIRTUAL_PROGRAMMER_EXE;

// The record a run left for the programmer with this serial number; empty when none.
std::string RecordOf(const std::string& serial) {
  const std::filesystem::path file =
      std::filesystem::path(g_privateDataHome.runtimePath()) / "qarvel" / LineStateFileName(serial);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LineStateCli : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(LineStateCli, ACleanRunRecordsACleanLineAndAKilledOneLeavesItBusy) {
  VirtualProgrammerServer server(kVirtualProgrammer, dir.path() + "/p.sock",
                                 {"--serial", "LINE-0001", "--erase-interval-us", "30000000"});
  ProcessResult r = RunProcess(kQarvel, {"--device", server.device(), "checksum", "--chip", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string record = RecordOf("LINE-0001");
  EXPECT_TRUE(Has(record, "key=LINE-0001\n")) << record;
  EXPECT_TRUE(Has(record, "clean=1\n")) << record;

  // Killed while its erase is outstanding: it never says the line is clean.
  {
    LiveProcess erase(kQarvel, {"--device", server.device(), "erase", "--chip", "TQ3K500X"});
    ASSERT_TRUE(erase.WaitForErr("MCU")) << erase.Finish().err;
    record = RecordOf("LINE-0001");
    EXPECT_TRUE(Has(record, "clean=0\n")) << "marked busy while it runs: " << record;
    kill(erase.pid(), SIGKILL);
    erase.Finish();
  }
  record = RecordOf("LINE-0001");
  EXPECT_TRUE(Has(record, "clean=0\n")) << record;

  // The next run waits for a quiet line, works, and leaves it clean again.
  r = RunProcess(kQarvel, {"--device", server.device(), "checksum", "--chip", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(RecordOf("LINE-0001"), "clean=1\n"));
}

TEST_F(LineStateCli, ARunThatTimedOutLeavesTheLineBusy) {
  VirtualProgrammerServer server(kVirtualProgrammer, dir.path() + "/p.sock",
                                 {"--serial", "LINE-0002", "--fault", "drop:1"});
  const ProcessResult r =
      RunProcess(kQarvel, {"--device", server.device(), "checksum", "--chip", "3"});
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_TRUE(Has(RecordOf("LINE-0002"), "clean=0\n")) << RecordOf("LINE-0002");
}

// The reported shape, over the socket at USB full speed: answers 250 ms and 1 s late, the
// last block acknowledged as soon as its first report arrives and then refused. Without a
// read-back, the quiet window behind the early acknowledgement is all that can tell.
TEST_F(LineStateCli, ASlowProgrammersEarlyAcknowledgementThenRefusalIsNeverASuccess) {
  const std::string image = dir.Write("img600.bin", RandomBytes(600, 41));
  for (const char* delay : {"250000", "1000000"}) {
    SCOPED_TRACE(std::string("answers ") + delay + " µs late");
    VirtualProgrammerServer server(kVirtualProgrammer, dir.path() + "/s" + delay + ".sock",
                                   {"--usb-timing", "--response-delay-us", delay, "--fault",
                                    "early-ack:5", "--fault", "status:5"});
    const ProcessResult r = RunProcess(kQarvel, {"--device", server.device(), "program", image,
                                                 "--chip", "TQ3K7001", "--no-verify"});
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_FALSE(Has(r.err, "在线烧录成功")) << r.err;
    EXPECT_TRUE(Has(r.err, "在线烧录失败")) << r.err;
  }
}

}  // namespace
