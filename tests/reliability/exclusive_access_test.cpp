// One programmer, one user, across processes: while one qarvel works with a programmer,
// a second qarvel on the same programmer is told at once that it is in use (exit 3),
// instead of waiting behind the first or mixing its reports into the first one's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(ExclusiveAccess, SecondProcessOnASocketProgrammerIsToldItIsInUse) {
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

}  // namespace
