// qarvel as a production line runs it: the built executable in a process of its own,
// against the in-process virtual programmer (--simulate) and against the standalone one
// on a socket. Exit statuses, the dialog's texts on stderr, values on stdout and in JSON.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/args.h"
#include "cli/cli_process.h"
#include "link/crc_reference.h"
#include "support/temp_dir.h"

namespace {

const std::string kQarvel = QARVEL_EXE;
const std::string kVirtualProgrammer = VIRTUAL_PROGRAMMER_EXE;

ProcessResult Qarvel(const std::vector<std::string>& args) {
  return RunProcess(kQarvel, args);
}

// Intel HEX with 16-byte data records at 16-bit addresses and the end-of-file record.
std::string HexFileText(const std::string& bytes) {
  std::string text;
  char line[64];
  for (size_t at = 0; at < bytes.size(); at += 16) {
    const size_t n = std::min<size_t>(16, bytes.size() - at);
    unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
    std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n),
                  static_cast<unsigned>(at));
    text += line;
    for (size_t i = 0; i < n; ++i) {
      const unsigned b = static_cast<unsigned char>(bytes[at + i]);
      sum += b;
      std::snprintf(line, sizeof line, "%02X", b);
      text += line;
    }
    std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  }
  return text + ":00000001FF\n";
}

// The checksum digits as the dialog shows them: high byte, low byte, a space after each.
std::string Digits(uint16_t crc) {
  char s[8];
  std::snprintf(s, sizeof s, "%02X %02X ", crc >> 8, crc & 0xFF);
  return s;
}

uint16_t Xmodem(const std::string& bytes) {
  return ReferenceXmodem(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

// The last JSON object with "event":"result" (or "summary") on stdout; every line must be
// one JSON object.
JsonValue FinalJson(const ProcessResult& r, const char* event = "result") {
  std::string bad;
  const auto lines = JsonLines(r.out, &bad);
  EXPECT_TRUE(bad.empty()) << "not a JSON object: " << bad;
  JsonValue last;
  for (const auto& v : lines)
    if (v["event"].text == event) last = v;
  EXPECT_EQ(last.kind, JsonValue::kObject) << r.out;
  return last;
}

size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class CliE2e : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string abcHex = dir.Write("abc.hex", HexFileText("abc"));
  const std::string abcBin = dir.Write("abc.bin", "abc");
};

TEST_F(CliE2e, EveryOperationOnTheSocketProgrammerWithTraceAndCsvLog) {
  VirtualProgrammerServer server(kVirtualProgrammer, dir.path() + "/p.sock",
                                 {"--serial", "E2E-0001"});
  const std::string csv = dir.path() + "/log.csv";
  const std::string trace = dir.path() + "/trace.txt";
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--device", server.device(), "--log-csv", csv});
    return Qarvel(args);
  };

  // The three bytes "abc" have the checksum 9D D6, shown before the transfer starts.
  auto r = run({"--trace", trace, "program", abcHex, "--chip", "TQ3K7001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "  APP校验和：9D D6 \n")) << r.err;
  EXPECT_TRUE(Has(r.err, "正在进行在线烧录...\n"));
  EXPECT_TRUE(Has(r.err, "在线烧录成功！！！\n"));
  const std::string traced = ReadFile(trace);
  // The first report written carries the request header: code 01, chip number 3.
  const size_t out = traced.find(" out ");
  ASSERT_NE(out, std::string::npos) << traced;
  const std::string first = traced.substr(out, traced.find('\n', out) - out);
  EXPECT_TRUE(Has(first, " out 00 ")) << first;
  EXPECT_TRUE(Has(first, " 7E 1E 26 01 26 03 26 01 01 ")) << first;
  EXPECT_TRUE(Has(traced, " in 00 "));

  r = run({"checksum", "--chip", "TQ3K7001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "checksum: 9D D6 \n");
  EXPECT_TRUE(Has(r.err, "校验和：9D D6 \n"));

  // IAP mode: its own operation code, 0A.
  const std::string iapTrace = dir.path() + "/iap.txt";
  r = run({"--trace", iapTrace, "program", abcBin, "--chip", "TQ3K7001", "--iap"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(ReadFile(iapTrace), " 7E 1E 26 0A 26 03 26 01 01 "));

  r = run({"blank-check", "--chip", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "blank: no\n");
  EXPECT_TRUE(Has(r.err, "此MCU为非空片！！！\n"));

  r = run({"offline", abcBin, "--chip", "3", "--count", "100", "--rolling-start", "1234 5678",
           "--rolling-step", "00000001", "--auto"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "正在更新离线数据...\n"));
  EXPECT_TRUE(Has(r.err, "更新离线数据成功！！！\n"));

  // The rolling code travels least significant byte first and is shown last byte first.
  r = run({"--json", "rolling-code", "--chip", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  JsonValue result = FinalJson(r);
  // The machine formats carry the value without the space the dialog puts behind it.
  EXPECT_EQ(result["values"]["rolling_code"].text, "12 34 56 78");
  EXPECT_EQ(result["ok"].text, "true");
  EXPECT_EQ(result["device"].text, server.device());

  r = run({"erase", "--chip", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "擦除完成！！！\n"));
  r = run({"blank-check", "--chip", "3"});
  EXPECT_EQ(r.out, "blank: yes\n");
  EXPECT_TRUE(Has(r.err, "此MCU为空片！！！\n"));

  const std::string firmware = dir.Write("fw_v2.bin", Pattern(5000, 7));
  r = run({"upgrade", firmware, "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "正在进行烧录器固件升级...\n"));
  EXPECT_TRUE(Has(r.err, "烧录器固件升级完成！！！\n"));

  // A BOOT/APP pair: BOOT at 0, zeros up to 1536, APP behind it; the chip holds all of it.
  const std::string boot = Pattern(100, 1), app = Pattern(200, 2);
  const std::string composed = boot + std::string(1536 - 100, '\0') + app;
  r = run({"program", "--boot", dir.Write("boot.bin", boot), "--app",
           dir.Write("app.hex", HexFileText(app)), "--chip", "TQ3K7001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "  APP校验和：" + Digits(Xmodem(composed)) + "\n")) << r.err;
  r = run({"checksum", "--chip", "3"});
  EXPECT_EQ(r.out, "checksum: " + Digits(Xmodem(composed)) + "\n");

  // One record per operation, after a header line.
  const std::string log = ReadFile(csv);
  EXPECT_EQ(LineCount(log), 1u + 11u) << log;
  EXPECT_EQ(log.rfind("time_utc,tool_version,device,serial,operation,chip,mode,file,image_length,"
                      "image_checksum,image_sha256,read_checksum,read_rolling_code,read_blank,"
                      "offline_count,rolling_start,rolling_step,auto_offline,verify,result,"
                      "exit_status,programmer_status,duration_s,error,station,operator,lot,job,"
                      "job_digest\r\n",
                      0),
            0u);
  // SHA-256 of "abc" as sha256sum prints it; the checksum without its trailing space.
  EXPECT_TRUE(
      Has(log, "," + server.device() + ",E2E-0001,program,TQ3K7001,normal," + abcHex +
                   ",3,9D D6,"
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad,9D D6,,,,"
                   ",,,verified,ok,0,,"))
      << log;
  EXPECT_TRUE(Has(log, ",checksum,TQ3K7001,,,,,,9D D6,,,,,,,,ok,0,,")) << log;
  EXPECT_TRUE(Has(log, ",blank-check,TQ3K7001,,,,,,,,no,,,,,,ok,0,,")) << log;
  EXPECT_TRUE(Has(log, ",offline,TQ3K7001,normal," + abcBin +
                           ",3,9D D6,"
                           "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad,,,,"
                           "100,12345678,00000001,yes,not asked,ok,0,,"))
      << log;
  EXPECT_TRUE(Has(log, ",rolling-code,TQ3K7001,,,,,,,12 34 56 78,,,,,,,ok,0,,")) << log;
  EXPECT_TRUE(Has(log, ",upgrade,,," + firmware + ",5000," +
                           Digits(Xmodem(Pattern(5000, 7))).substr(0, 5) + ","))
      << log;
  // Each record starts with its UTC time and the tool's version.
  std::istringstream records(log);
  std::string record;
  std::getline(records, record);
  while (std::getline(records, record)) {
    EXPECT_TRUE(std::regex_search(record, std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:"
                                                     "\\d\\d\\+00:00," QP_VERSION ",")))
        << record;
  }
}

TEST_F(CliE2e, RefusalsExitTwoWithTheDialogsTextAndSendNothing) {
  const std::string big = dir.Write("big.bin", Pattern(4097, 3));
  const std::string missing = dir.path() + "/missing.hex";
  const std::string noEnd = dir.Write("noend.hex", ":03000000616263D7\n");
  const std::string text = dir.Write("fw.txt", "abc");
  const std::string empty = dir.Write("empty.bin", "");
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"program", big, "--chip", "TQ3K500X"}, "qarvel: APP文件大小超过限制！！！\n"},
      {{"program", abcBin, "--chip", "TQ3K50017", "--iap"},
       "qarvel: TQ3K500X、TQ3K50017不支持IAP！！！\n"},
      {{"program", text, "--chip", "3"}, "qarvel: 文件类型不支持！！！\n"},
      {{"program", missing, "--chip", "3"}, "qarvel: 文件出错！！！\n"},
      {{"offline", noEnd, "--chip", "3"}, "qarvel: 文件出错！！！\n"},
      {{"offline", abcBin, "--chip", "3", "--count", "12a"},
       "qarvel: 输入的烧录次数值中有非法字符，请重新输入！\n"},
      {{"offline", abcBin, "--chip", "3", "--count", "12345678"},
       "qarvel: 输入的烧录次数值超过限制，请重新输入！\n"},
      {{"offline", abcBin, "--chip", "3", "--rolling-start", "123", "--rolling-step", "00000000"},
       "qarvel: 输入的初值或步长小于4个字节，请重新输入！\n"},
      {{"program", "--boot", abcBin, "--app", abcBin, "--chip", "TQ3K500X"},
       "qarvel: TQ3K500X、TQ3K50017不支持IAP！！！\n"},
      {{"program", "--boot", big, "--app", abcBin, "--chip", "3"},
       "qarvel: BOOT文件大小超过限制！！！\n"},
      {{"upgrade", empty, "--yes"}, "qarvel: 文件出错\n"},
      {{"upgrade", text, "--yes"}, "qarvel: 文件类型不支持\n"},
      // Nobody at a terminal to confirm: Cancel, said plainly.
      {{"upgrade", abcBin}, "give --yes"},
      // Usage errors.
      {{"checksum"}, "needs --chip MODEL"},
      {{"program", abcBin, "--chip", "TQ3K9"}, "unknown model"},
  };
  for (const auto& c : cases) {
    const std::string trace = dir.path() + "/refused.trace";
    std::remove(trace.c_str());
    std::vector<std::string> args = {"--simulate", "--trace", trace};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Qarvel(args);
    EXPECT_EQ(r.status, 2) << c.shown << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, c.shown)) << r.err;
    EXPECT_FALSE(Has(r.err, "正在")) << r.err;  // no operation started
    EXPECT_EQ(ReadFile(trace), "") << c.shown;  // not one report written
  }
}

TEST_F(CliE2e, ProgrammerRefusalsExitOne) {
  // Requests are counted from the server's start: 1 is the checksum request, 2..4 the
  // header, record and block of the programming that follows.
  VirtualProgrammerServer server(kVirtualProgrammer, dir.path() + "/f.sock",
                                 {"--fault", "status:1", "--fault", "status:4"});
  auto r = Qarvel({"--device", server.device(), "--json", "checksum", "--chip", "1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "读取校验和失败！！！\nqarvel: 读取校验和失败！！！\n")) << r.err;
  const JsonValue result = FinalJson(r);
  EXPECT_EQ(result["ok"].text, "false");
  EXPECT_EQ(result["exit_status"].text, "1");
  EXPECT_FALSE(result["values"].has("checksum"));

  r = Qarvel({"--device", server.device(), "program", abcBin, "--chip", "3"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "在线烧录失败！！！\nqarvel: 在线烧录失败！！！\n")) << r.err;
  EXPECT_FALSE(Has(r.err, "在线烧录成功"));
}

TEST_F(CliE2e, NoProgrammerExitsThreeAtOnce) {
  const auto r = Qarvel(
      {"--device", "socket:" + dir.path() + "/nobody.sock", "--json", "erase", "--chip", "1"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(Has(r.err, "no programmer found")) << r.err;
  // Decided from the first discovery: no command was clicked, no time-out waited for.
  EXPECT_FALSE(Has(r.err, "正在擦除MCU")) << r.err;
  EXPECT_FALSE(Has(r.err, "接收返回数据超时")) << r.err;
  EXPECT_EQ(FinalJson(r)["exit_status"].text, "3");
}

TEST_F(CliE2e, SeveralProgrammersInParallelReportATableAndTheWorstStatus) {
  VirtualProgrammerServer good(kVirtualProgrammer, dir.path() + "/a.sock");
  VirtualProgrammerServer bad(kVirtualProgrammer, dir.path() + "/b.sock", {"--fault", "status:*"});
  const std::string csv = dir.path() + "/multi.csv";
  auto r = Qarvel({"--device", good.device(), "--device", bad.device(), "--log-csv", csv,
                   "checksum", "--chip", "TQ3K500X"});
  EXPECT_EQ(r.status, 1) << r.err;
  // Each device's lines on stderr carry its name.
  EXPECT_TRUE(Has(r.err, "[" + good.device() + "] ")) << r.err;
  EXPECT_TRUE(Has(r.err, "[" + bad.device() + "] qarvel: 读取校验和失败！！！\n")) << r.err;
  // The table: one row per device, in the order given.
  std::istringstream table(r.out);
  std::string header, rowGood, rowBad;
  std::getline(table, header);
  std::getline(table, rowGood);
  std::getline(table, rowBad);
  EXPECT_EQ(header.rfind("DEVICE", 0), 0u) << r.out;
  EXPECT_EQ(rowGood.rfind(good.device(), 0), 0u) << r.out;
  EXPECT_TRUE(Has(rowGood, " 0 ") && Has(rowGood, " ok ") && Has(rowGood, "checksum: 00 00"))
      << rowGood;
  EXPECT_EQ(rowBad.rfind(bad.device(), 0), 0u) << r.out;
  EXPECT_TRUE(Has(rowBad, " 1 ") && Has(rowBad, "refused")) << rowBad;
  EXPECT_EQ(LineCount(ReadFile(csv)), 3u);

  // With --json: the children's lines pass through, then one summary.
  r = Qarvel({"--device", good.device(), "--device", bad.device(), "--json", "blank-check",
              "--chip", "3"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::string badLine;
  int results = 0;
  for (const auto& v : JsonLines(r.out, &badLine)) {
    if (v["event"].text != "result") continue;
    ++results;
    EXPECT_EQ(v["exit_status"].text, v["device"].text == good.device() ? "0" : "1");
  }
  EXPECT_TRUE(badLine.empty()) << badLine;
  EXPECT_EQ(results, 2);
  const JsonValue summary = FinalJson(r, "summary");
  EXPECT_EQ(summary["exit_status"].text, "1");
  EXPECT_EQ(summary["devices"].text, "2");
}

// One programmer named by two --device values is refused before anything starts, with
// both values named: the same value twice, another spelling of its socket path, a symlink
// of its socket (with another programmer between them).
TEST_F(CliE2e, OneProgrammerNamedTwiceIsRefusedBeforeAnythingStarts) {
  VirtualProgrammerServer server(kVirtualProgrammer, dir.path() + "/p.sock");
  VirtualProgrammerServer other(kVirtualProgrammer, dir.path() + "/q.sock");
  const std::string link = dir.path() + "/link.sock";
  ASSERT_EQ(symlink((dir.path() + "/p.sock").c_str(), link.c_str()), 0);
  const std::string csv = dir.path() + "/twice.csv";
  const std::vector<std::vector<std::string>> cases = {
      {server.device(), server.device()},
      {"socket:" + dir.path() + "/./p.sock", server.device()},
      {"socket:" + link, other.device(), server.device()},
  };
  for (const auto& devices : cases) {
    const std::string& first = devices.front();
    const std::string& second = devices.back();
    SCOPED_TRACE(first + " ... " + second);
    std::vector<std::string> args = {"--json", "--log-csv", csv};
    for (const auto& d : devices) args.insert(args.end(), {"--device", d});
    args.insert(args.end(), {"checksum", "--chip", "1"});
    const auto r = Qarvel(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(
        Has(r.err, "--device " + first + " and --device " + second + " name the same programmer"))
        << r.err;
    EXPECT_FALSE(Has(r.err, "正在读取校验和")) << r.err;
    EXPECT_EQ(FinalJson(r, "summary")["exit_status"].text, "2");
    EXPECT_FALSE(std::filesystem::exists(csv));
  }
  // Both programmers named once each: both run.
  const auto r =
      Qarvel({"--device", "socket:" + link, "--device", other.device(), "checksum", "--chip", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CliE2e, ImageInfoShowsWhatTheDialogShowsAndJudgesTheFit) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;
    std::string box;
  } cases[] = {
      {{abcHex}, 0, {"length:   3\n", "checksum: 9D D6 \n"}, ""},
      {{abcBin, "--chip", "TQ3K7001"},
       0,
       {"chip:     TQ3K7001, normal download\n", "fits:     yes\n"},
       ""},
      {{dir.Write("4096.bin", Pattern(4096, 1)), "--chip", "TQ3K500X"}, 0, {"fits:     yes\n"}, ""},
      {{dir.Write("4097.bin", Pattern(4097, 1)), "--chip", "TQ3K500X"},
       2,
       {"length:   4097\n", "fits:     no\n"},
       "qarvel: APP文件大小超过限制！！！\n"},
      {{dir.Write("6656.bin", Pattern(6656, 1)), "--chip", "TQ3K3302", "--iap"},
       0,
       {"chip:     TQ3K3302, IAP download\n", "fits:     yes\n"},
       ""},
      {{dir.Write("6657.bin", Pattern(6657, 1)), "--chip", "TQ3K3302", "--iap"},
       2,
       {"fits:     no\n"},
       "qarvel: APP文件大小超过限制！！！\n"},
      {{abcBin, "--chip", "TQ3K50017", "--iap"},
       2,
       {"fits:     no\n"},
       "qarvel: TQ3K500X、TQ3K50017不支持IAP！！！\n"},
      {{dir.path() + "/none.hex"}, 2, {}, "qarvel: 文件出错！！！\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"image-info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Qarvel(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
    for (const auto& part : c.out) EXPECT_TRUE(Has(r.out, part)) << part << " in\n" << r.out;
    if (!c.box.empty()) {
      EXPECT_TRUE(Has(r.err, c.box)) << r.err;
    }
  }

  const std::string image = Pattern(60 * 1024, 9);
  const auto r = Qarvel({"image-info", "--json", dir.Write("big.hex", HexFileText(image))});
  EXPECT_EQ(r.status, 0) << r.err;
  const JsonValue result = FinalJson(r);
  EXPECT_EQ(result["length"].text, std::to_string(image.size()));
  // Values in JSON carry no trailing space; the stdout line keeps the dialog's form.
  EXPECT_EQ(result["checksum"].text + " ", Digits(Xmodem(image)));
}

// A wrapper that always passes the same global options works with every command.
TEST_F(CliE2e, GlobalOptionsThatDoNotApplyDoNothing) {
  const auto plain = Qarvel({"image-info", abcBin, "--chip", "3"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const std::vector<std::string>& globals :
       {std::vector<std::string>{"--no-ledger"},
        {"--device", "sim", "--wait", "5", "--station", "line-2", "--trace", dir.path() + "/t.txt",
         "--log-csv", dir.path() + "/l.csv"}}) {
    std::vector<std::string> args = globals;
    args.insert(args.end(), {"image-info", abcBin, "--chip", "3"});
    const auto r = Qarvel(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
  }
  // Nothing written where nothing applies.
  EXPECT_FALSE(std::ifstream(dir.path() + "/t.txt").good());
  EXPECT_FALSE(std::ifstream(dir.path() + "/l.csv").good());
  const auto rules = Qarvel({"udev-rules", "--no-ledger", "--all"});
  EXPECT_EQ(rules.status, 0) << rules.err;
  EXPECT_EQ(rules.out, ReadFile(UDEV_RULE_FILE));
}

TEST_F(CliE2e, UsageErrorsPointToTheHelpOfTheCommandNamed) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"erase", "--chip", "1", "--iap"},
       "qarvel: --iap is not an option of 'erase'\n(see 'qarvel erase --help')\n"},
      {{"--no-ledger", "records"},
       "qarvel: 'records' reads the ledger; --no-ledger does not apply\n"
       "(see 'qarvel records --help')\n"},
      {{"job", "new", "j.qjob", "f.bin"},
       "qarvel: 'job' needs --chip MODEL (TQ3K500X, TQ3K50017, TQ3K7001, TQ3K7001B, TQ3K3302, "
       "TQ3K60811 or 1 to 6)\n(see 'qarvel job new --help')\n"},
      {{"flash"}, "qarvel: unknown command 'flash'\n(see 'qarvel --help')\n"},
      {{}, "qarvel: no command given\n(see 'qarvel --help')\n"},
  };
  for (const auto& c : cases) {
    const auto r = Qarvel(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Where it points, that command's help is.
  const auto help = Qarvel({"job", "new", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.out, "usage: qarvel job new JOB.qjob")) << help.out;
}

// The man page and the completions name every option of the table a user may give, and
// none of those a parallel run's parent hands its children.
TEST(OptionDocs, ManPageAndCompletionsFollowTheOptionTable) {
  const std::string res = QP_RES_DIR;
  const std::string man = ReadFile(res + "/man/qarvel.1.scd");
  const std::string bash = ReadFile(res + "/completions/qarvel.bash");
  const std::string zsh = ReadFile(res + "/completions/_qarvel");
  const std::string fish = ReadFile(res + "/completions/qarvel.fish");
  ASSERT_FALSE(man.empty() || bash.empty() || zsh.empty() || fish.empty());
  for (const OptionEntry& entry : OptionTable()) {
    const std::string name = entry.name;
    const std::string longForm = "-l " + name.substr(2) + " ";  // fish
    SCOPED_TRACE(name);
    if (entry.internal) {
      for (const std::string* text : {&man, &bash, &zsh, &fish})
        EXPECT_FALSE(Has(*text, name.substr(2))) << "internal, yet named";
      continue;
    }
    EXPECT_TRUE(Has(man, "*" + name + "*"));
    EXPECT_TRUE(Has(bash, name + " ") || Has(bash, name + "\"") || Has(bash, name + ")"));
    EXPECT_TRUE(Has(zsh, name));
    EXPECT_TRUE(Has(fish, longForm) || Has(fish, "-l " + name.substr(2) + "\n"));
    if (entry.shortName != nullptr) {
      const std::string letter = std::string(entry.shortName).substr(1);
      EXPECT_TRUE(Has(man, std::string("*") + entry.shortName + "*, *" + name + "*"));
      EXPECT_TRUE(Has(zsh, "{" + std::string(entry.shortName) + "," + name + "}"));
      EXPECT_TRUE(Has(fish, "-s " + letter + " " + longForm));
    }
  }
  // The dialog program takes no -v: in qarvel it is --verbose.
  EXPECT_FALSE(Has(ReadFile(res + "/man/QuilletPromTool.1.scd"), "*-v*"));
  EXPECT_FALSE(Has(ReadFile(res + "/completions/QuilletPromTool.fish"), "-s v"));
}

// qarvel serve replaces itself with the server program, which gets qarvel's own path and
// the command line as qarvel read it; a server program that is not there is named.
TEST_F(CliE2e, ServeExecsTheServerProgramWithItsCommandLine) {
  const std::string server = dir.WriteText("server.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
  ASSERT_EQ(chmod(server.c_str(), 0755), 0);
  const ProcessResult r =
      RunProcess("/usr/bin/env", {"QARVEL_SERVE=" + server, kQarvel, "--station", "line-2", "serve",
                                  "--listen", "0.0.0.0:9000", "--public-dashboard"});
  EXPECT_EQ(r.status, 0) << r.err;
  char self[4096] = {};
  ASSERT_NE(realpath(kQarvel.c_str(), self), nullptr);
  EXPECT_EQ(r.out, "--qarvel\n" + std::string(self) +
                       "\n--station=line-2\nserve\n--listen=0.0.0.0:9000\n--public-dashboard\n");

  const std::string missing = dir.path() + "/no-server";
  const ProcessResult none =
      RunProcess("/usr/bin/env", {"QARVEL_SERVE=" + missing, kQarvel, "serve"});
  EXPECT_EQ(none.status, 3);
  EXPECT_TRUE(Has(none.err, missing + " cannot be started")) << none.err;
  EXPECT_EQ(none.out, "");
}

TEST_F(CliE2e, ListAndUdevRules) {
  VirtualProgrammerServer server(kVirtualProgrammer, dir.path() + "/l.sock");
  auto r = Qarvel({"list", "--device", server.device(), "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string bad;
  const auto lines = JsonLines(r.out, &bad);
  EXPECT_TRUE(bad.empty()) << bad;
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0]["event"].text, "programmer");
  // Listed as --device names it.
  EXPECT_EQ(lines[0]["path"].text, server.device());
  EXPECT_EQ(lines[0]["can_open"].text, "true");
  EXPECT_EQ(lines[1]["count"].text, "1");

  r = Qarvel({"udev-rules"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ReadFile(UDEV_RULE_FILE));
  EXPECT_TRUE(Has(r.out, "ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5750\""));
}

}  // namespace
