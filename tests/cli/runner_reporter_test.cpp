// The parallel runner (child processes, forwarded output, result records over their own
// pipe) and the console reporter (stderr lines, progress bar, JSON lines).
#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cli/reporter.h"
#include "cli/runner.h"

namespace {

// A FILE* in memory, read back as a string.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    for (int c; (c = std::fgetc(file_)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  std::FILE* file_;
};

TEST(Runner, ChildrenRunAtOnceTheirOutputIsPrefixedAndTheirRecordsCollected) {
  // Each child waits until the other has started (a file each), so they must run in
  // parallel; then it writes stdout, stderr, a partial last line and its record on fd 3.
  char dir[] = "/tmp/qp-cli-runner-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  auto script = [&](const std::string& me, const std::string& other, int status) {
    return std::vector<std::string>{
        "-c", "touch " + d + "/" + me + "; i=0; while [ ! -e " + d + "/" + other +
                  " ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; "
                  "echo 'value 1'; echo 'line a' >&2; printf 'tail' >&2; "
                  "printf 'exit_status=" +
                  std::to_string(status) + "\\nresult=r\\\\nx\\n' >&3; exit " +
                  std::to_string(status)};
  };
  std::vector<ChildSpec> specs = {{"dev-a", script("a", "b", 0)},
                                  {"dev-b", script("b", "a", 1)},
                                  {"dev-c", {"-c", "kill -9 $$"}},
                                  {"dev-d", {"-c", "exit 3"}}};
  Capture out, err;
  const auto start = std::chrono::steady_clock::now();
  const auto reports = RunChildrenInParallel("/bin/sh", specs, false, out.file(), err.file());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_TRUE(reports[0].hasRecord);
  EXPECT_EQ(reports[0].exitStatus, 0);
  EXPECT_EQ(FieldValue(reports[0].fields, "result"), "r\nx");  // the escaped line end
  EXPECT_EQ(reports[1].exitStatus, 1);
  EXPECT_FALSE(reports[2].hasRecord);
  EXPECT_EQ(reports[2].exitStatus, 1);  // killed: not a success, not a usage error
  EXPECT_NE(reports[2].failure.find("signal 9"), std::string::npos);
  EXPECT_EQ(reports[3].exitStatus, 3);
  EXPECT_EQ(WorstStatus(reports), 3);

  const std::string o = out.Text(), e = err.Text();
  EXPECT_NE(o.find("[dev-a] value 1\n"), std::string::npos);
  EXPECT_NE(o.find("[dev-b] value 1\n"), std::string::npos);
  EXPECT_NE(e.find("[dev-a] line a\n"), std::string::npos);
  EXPECT_NE(e.find("[dev-b] tail\n"), std::string::npos);  // the unfinished last line too
  std::remove((d + "/a").c_str());
  std::remove((d + "/b").c_str());
  rmdir(dir);

  // JSON lines name their device already: passed through unchanged.
  Capture rawOut, rawErr;
  RunChildrenInParallel("/bin/sh", {{"x", {"-c", "echo '{\"a\":1}'"}}}, true, rawOut.file(),
                        rawErr.file());
  EXPECT_EQ(rawOut.Text(), "{\"a\":1}\n");
}

TEST(Reporter, StderrLinesJsonLinesAndQuiet) {
  Capture out, err;
  ReporterConfig config;
  config.json = true;
  config.device = "sim";
  {
    ConsoleReporter r(config, out.file(), err.file());
    r.Log("2024-01-02 03:04:05正在读取校验和...", "read_checksum_started");
    r.Message("文件出错！！！\r\n", "image_file_error");
    r.Progress(45);
    r.Note("no programmer found");
    r.EmitJson(JsonObject().Add("event", "result").Add("exit_status", 0));
  }
  EXPECT_EQ(err.Text(),
            "2024-01-02 03:04:05正在读取校验和...\n"
            "qarvel: 文件出错！！！\n"
            "qarvel: no programmer found\n");
  EXPECT_EQ(out.Text(),
            "{\"device\":\"sim\",\"event\":\"log\",\"text\":\"2024-01-02 "
            "03:04:05正在读取校验和...\",\"message_id\":\"read_checksum_started\"}\n"
            "{\"device\":\"sim\",\"event\":\"message\",\"text\":\"文件出错！！！\",\"message_id\":"
            "\"image_file_error\"}\n"
            "{\"device\":\"sim\",\"event\":\"progress\",\"percent\":45}\n"
            "{\"device\":\"sim\",\"event\":\"note\",\"text\":\"no programmer found\"}\n"
            "{\"device\":\"sim\",\"event\":\"result\",\"exit_status\":0}\n");

  // Quiet and no terminal: boxes and notes only; nothing on stdout without --json.
  Capture qOut, qErr;
  ReporterConfig quiet;
  quiet.quiet = true;
  {
    ConsoleReporter r(quiet, qOut.file(), qErr.file());
    r.Log("line", "");
    r.Progress(50);
    r.Message("擦除失败！！！\r\n", "erase_failed");
  }
  EXPECT_EQ(qErr.Text(), "qarvel: 擦除失败！！！\n");
  EXPECT_EQ(qOut.Text(), "");
}

TEST(Reporter, ProgressBarFollowsTheTerminalWidth) {
  int columns = 60;
  double now = 10.0;
  ReporterConfig config;
  config.progressBar = true;
  config.columns = [&columns] { return columns; };
  config.seconds = [&now] { return now; };
  Capture out, err;
  {
    ConsoleReporter r(config, out.file(), err.file());
    int64_t sent = 0;
    r.BeginPhase("transfer", 61440, [&sent] { return sent; });
    now = 11.3;
    sent = 30720;
    r.Progress(50);
    r.Log("L", "");
    columns = 39;  // narrower than 40: the percentage alone
    r.Progress(51);
    columns = 80;
    r.BeginPhase("erase");  // no byte count
    now = 12.0;
    r.Progress(100);
    r.FinishProgress();
  }
  // 60 columns less one: "transfer " + "[" bar "]" + "  50%  30720/61440 B  1.2 s".
  const std::string tail50 = "  50%  30720/61440 B  1.3 s";
  const std::string bar50 =
      "transfer [" + std::string(10, '#') + std::string(11, '.') + "]" + tail50;
  ASSERT_EQ(bar50.size(), 59u);
  const std::string bar100 = "erase [" + std::string(59, '#') + "] 100%  0.7 s";
  ASSERT_EQ(bar100.size(), 79u);
  EXPECT_EQ(err.Text(), "\r\033[K" + bar50 + "\r\033[KL\n\r\033[K" + bar50 + "\r\033[K51%" +
                            "\r\033[K" + bar100 + "\n");
}

TEST(Reporter, TerminalTextDropsSystemLineEnds) {
  EXPECT_EQ(TerminalText("接收返回数据超时！\r\n"), "接收返回数据超时！");
  EXPECT_EQ(TerminalText("a\r\nb\r\n"), "a\nb");
  EXPECT_EQ(TerminalText("plain"), "plain");
}

}  // namespace
