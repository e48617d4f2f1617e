// What the link promises, seen through qarvel against the virtual programmer executable:
// one programmer, one user, across processes (a second qarvel is told at once that the
// programmer is in use, exit 3, instead of waiting behind the first or mixing its
// reports into the first one's); an unplug is reported as such (exit 1); a response
// that answers nothing is dropped, and the trace shows it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "support/temp_dir.h"

namespace {

// A qarvel run in the background whose stderr is read as it comes.
class BackgroundRun {
 public:
  explicit BackgroundRun(const std::vector<std::string>& args) {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> all = args;
    all.insert(all.begin(), QARVEL_EXE);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, QARVEL_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errPipe[1]);
    if (rc != 0) throw std::runtime_error("cannot start qarvel");
    err_ = errPipe[0];
  }
  ~BackgroundRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(err_);
  }
  // Reads stderr until text appears (true) or it ends (false).
  bool WaitForText(const std::string& text) {
    char c;
    while (said_.find(text) == std::string::npos) {
      if (read(err_, &c, 1) != 1) return false;
      said_ += c;
    }
    return true;
  }
  bool Running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string said_;
};

TEST(QarvelLink, SecondProcessOnASocketProgrammerIsToldItIsInUse) {
  TempDir dir;
  // An erase of chip 1 (16 units, 4 per response) that takes about four seconds.
  VirtualProgrammerServer server(VIRTUAL_PROGRAMMER_EXE, dir.path() + "/prog.sock",
                                 {"--erase-interval-us", "1000000"});
  BackgroundRun first({"--device", server.device(), "erase", "--chip", "1"});
  ASSERT_TRUE(first.WaitForText("正在擦除MCU..."));

  const ProcessResult second =
      RunProcess(QARVEL_EXE, {"--device", server.device(), "checksum", "--chip", "1"});
  EXPECT_EQ(second.status, 3);
  EXPECT_NE(second.err.find("in use by another program"), std::string::npos) << second.err;
  // Told at once: the first one is still erasing.
  EXPECT_TRUE(first.Running());

  EXPECT_EQ(first.Wait(), 0);
  // Free again.
  const ProcessResult third =
      RunProcess(QARVEL_EXE, {"--device", server.device(), "checksum", "--chip", "1"});
  EXPECT_EQ(third.status, 0) << third.err;
}

TEST(QarvelLink, AnUnplugIsReportedAsSuch) {
  TempDir dir;
  VirtualProgrammerServer server(VIRTUAL_PROGRAMMER_EXE, dir.path() + "/prog.sock",
                                 {"--fault", "unplug:1"});
  const ProcessResult r =
      RunProcess(QARVEL_EXE, {"--device", server.device(), "checksum", "--chip", "1"});
  EXPECT_EQ(r.status, 1);
  // The time-out text, then the line that says why.
  EXPECT_NE(r.err.find("接收返回数据超时！\n烧录器已断开连接！"), std::string::npos) << r.err;
}

TEST(QarvelLink, ADuplicateAnswersNothingAndTheTraceShowsIt) {
  TempDir dir;
  // The header's answer comes twice; the record and the one block follow.
  VirtualProgrammerServer server(VIRTUAL_PROGRAMMER_EXE, dir.path() + "/prog.sock",
                                 {"--fault", "dup:1"});
  const std::string image = dir.Write("fw.bin", std::string(100, '\x5A'));
  const std::string trace = dir.path() + "/trace.txt";
  const ProcessResult r = RunProcess(QARVEL_EXE, {"--device", server.device(), "--trace", trace,
                                                  "program", image, "--chip", "3", "--no-verify"});
  // Three requests, four answers: which answer was whose is no longer proven, so the
  // program is not declared done, and says why.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find("在线烧录成功！！！"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("烧录器应答次序错乱，操作结果未能确认！！！"), std::string::npos) << r.err;
  // The duplicate is in the trace; the transfer stopped at the request it shifted.
  std::ifstream in(trace);
  std::string line;
  int inputs = 0, outputs = 0;
  while (std::getline(in, line)) {
    if (line.find(" in ") != std::string::npos) ++inputs;
    if (line.find(" out 00 3F 7E ") != std::string::npos) ++outputs;  // a frame starts
  }
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(inputs, 2);
}

}  // namespace
