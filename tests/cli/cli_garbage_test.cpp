// qarvel against bad input: every case ends with a clear message and the documented exit
// status (2 input error, 3 no programmer), never a hang or a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/cli_process.h"
#include "support/test_files.h"

namespace {

// Runs the built qarvel executable on files and devices that are broken, missing, endless or oddly
// named, and judges it from outside by exit status and output text. Most tests prepare something
// in dir, start qarvel on it through RunProcess and compare status and stderr. Odd file names are
// the exception: they must succeed, and there the JSON and CSV output is checked. GoogleTest
// builds a new fixture for each test, so no test sees the files of another.
class CliGarbage : public ::testing::Test {
 protected:
  ProcessResult Qarvel(const std::vector<std::string>& args) {
    return RunProcess(QARVEL_EXE, args);
  }
  TempDir dir;
};

struct FileCase {
  const char* name;
  // Called in the test body, since the path depends on the fixture's dir, which does not exist
  // when a plain table is written.
  std::function<std::string(const TempDir&)> make;  // returns the path to pass
  int status;
  const char* message;
};

TEST_F(CliGarbage, BadFilesAreInputErrorsWithTheDialogsMessage) {
  // The record in "no end record" is sound in itself: 03 + 02 + 0B is 10 hex and the check byte F0
  // brings it to 100, so only the missing end record is wrong. 262145 bytes is 256 * 1024 + 1.
  const FileCase cases[] = {
      {"missing", [](const TempDir& d) { return d.path() + "/missing.hex"; }, 2, "文件出错！！！"},
      {"directory",
       [](const TempDir& d) {
         const std::string p = d.path() + "/folder.hex";
         mkdir(p.c_str(), 0755);
         return p;
       },
       2, "文件出错！！！"},
      {"no end record",
       [](const TempDir& d) { return d.WriteText("a.hex", ":0300000002000BF0\n"); }, 2,
       "文件出错！！！"},
      {"empty bin", [](const TempDir& d) { return d.WriteText("e.bin", ""); }, 2, "文件出错！！！"},
      {"wrong kind", [](const TempDir& d) { return d.WriteText("fw.txt", "x"); }, 2,
       "文件类型不支持！！！"},
      {"over capacity",
       [](const TempDir& d) { return d.Write("big.bin", std::vector<uint8_t>(262145, 1)); }, 2,
       "文件出错！！！"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make(dir);
    // Both the command that only inspects a file and a programming run must refuse it in the same
    // way. The file is made once, before this loop.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"image-info", path},
          std::vector<std::string>{"--simulate", "program", path, "--chip", "TQ3K7001"}}) {
      const ProcessResult r = Qarvel(args);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

TEST_F(CliGarbage, UnreadableFileWhenNotRoot) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  // A complete image, data record and end record, so that only the permissions can cause the
  // refusal.
  const std::string path = dir.WriteText("locked.hex", ":0300000002000BF0\n:00000001FF\n");
  chmod(path.c_str(), 0);
  const ProcessResult r = Qarvel({"image-info", path});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("文件出错！！！"), std::string::npos) << r.err;
}

// A file that never stops growing (a pipe fed without end) is refused once it passes
// what an image can be, instead of being read forever.
TEST_F(CliGarbage, EndlesslyGrowingFilesAreRefused) {
  for (const char* name : {"grow.hex", "grow.bin"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.path() + "/" + name;
    // Opening a FIFO for writing blocks until a reader opens it, hence the writer in a thread of
    // its own, started before qarvel.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
      // When qarvel closes its end, the next write would raise SIGPIPE and kill the test program.
      // Ignored, it makes write return -1, which ends the loop. The setting holds for the whole
      // process, not just this thread.
      std::signal(SIGPIPE, SIG_IGN);
      const int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      // A valid record: 10 hex for the length, 78 for the sum of 00 to 0F and the check byte 78
      // make 100, so no single line gives a reason to stop.
      const std::string record = ":10000000000102030405060708090A0B0C0D0E0F78\n";
      while (!done.load() && write(fd, record.data(), record.size()) > 0) {
      }
      close(fd);
    });
    const ProcessResult r = Qarvel({"image-info", path});
    // Set before join, or a writer still in its loop would have no sign to stop.
    done = true;
    writer.join();
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("文件出错！！！"), std::string::npos) << r.err;
  }
}

TEST_F(CliGarbage, OddFileNamesWorkAndKeepTheJsonValid) {
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  for (const std::string name : {"my fw v2.bin", "quote\"and'apostrophe.bin", "\xff\xfe\x80.bin",
                                 "=cmd|' -C calc'!A0.bin"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Write(name, abc);
    // The same log for each name, so the search after the loop covers them all.
    const std::string csv = dir.path() + "/log.csv";
    const ProcessResult r =
        Qarvel({"--simulate", "--json", "--log-csv", csv, "program", path, "--chip", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(JsonReader::Parse(line).has_value()) << line;
    // Checksum of "abc" as the dialog shows it.
    const ProcessResult info = Qarvel({"image-info", path});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("9D D6 "), std::string::npos) << info.out;
  }
  // No CSV field begins with a formula character.
  std::ifstream in(dir.path() + "/log.csv");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The comma in front limits the search to the start of a field, bare here and quoted below; the
  // name inside a path does not count.
  EXPECT_EQ(log.find(",=cmd"), std::string::npos);
  EXPECT_EQ(log.find(",\"=cmd"), std::string::npos);
}

TEST_F(CliGarbage, SocketDevicesThatAreNotThere) {
  const std::string nowhere = dir.path() + "/no-such.sock";
  const std::string plainFile = dir.WriteText("not-a-socket", "x");
  // One path with nothing behind it and one that exists but is no socket.
  for (const std::string& device : {"socket:" + nowhere, "socket:" + plainFile}) {
    SCOPED_TRACE(device);
    const auto t0 = std::chrono::steady_clock::now();
    const ProcessResult r = Qarvel({"--device", device, "checksum", "--chip", "1"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(r.err.empty());
    // At once, not after the 5 s response time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  }
  // An empty path is a mistake in the arguments, not an absent programmer, so the status is 2
  // instead of 3.
  const ProcessResult r = Qarvel({"--device", "socket:", "checksum", "--chip", "1"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
