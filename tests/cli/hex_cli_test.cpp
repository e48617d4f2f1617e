// qarvel with HEX files whose image the loader builds otherwise than a plain reader:
// program, offline and upgrade refuse them (exit 2, the lines listed, nothing sent) unless
// --lenient-hex is given; image-info lists them; --format overrides the kind by name.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/cli_process.h"
#include "support/temp_dir.h"

namespace {

// Starts the built qarvel as a separate process for each check and judges it by exit status,
// standard output and standard error, in the refusal test also by the trace file. The fixture
// writes one HEX file with a wrong checksum and one whose checksums agree into a temporary folder,
// and the tests add further files where they need them. The refusal test first has each sending
// command stop with exit 2, then lets the same file through with --lenient-hex, so both sides of
// the option are pinned. Messages are matched as substrings in the language qarvel uses when no
// --lang is passed.
const std::string kQarvel = QARVEL_EXE;

ProcessResult Qarvel(const std::vector<std::string>& args) {
  return RunProcess(kQarvel, args);
}

class HexCli : public ::testing::Test {
 protected:
  // Must stay declared before the file members: members are initialised in declaration order, and
  // the initialisers below call dir.Write.
  TempDir dir;
  // Line 2's checksum should be DC.
  const std::string damaged =
      dir.Write("damaged.hex", ":0100000011EE\n:0100010022DD\n:00000001FF\n");
  // The bytes add up to 03 + 02 + 0B = 10 hex, so F0 is the checksum they need. The image is three
  // bytes long.
  const std::string plain = dir.Write("plain.hex", ":0300000002000BF0\n:00000001FF\n");
};

TEST_F(HexCli, RefusesAFileWithFindingsAndSendsNothing) {
  const std::string finding = "damaged.hex line 2: record checksum is DD, its bytes need DC";
  // The fourth case pairs the damaged APP with a BOOT file that has no findings: one bad half
  // refuses the pair. The fifth has two programmers, which must not get round the check.
  const std::vector<std::vector<std::string>> cases = {
      {"program", damaged, "--chip", "3"},
      {"offline", damaged, "--chip", "3", "--count", "10"},
      {"upgrade", damaged, "--yes"},
      {"program", "--boot", plain, "--app", damaged, "--chip", "3"},
      {"--device", "sim", "--device", "sim", "program", damaged, "--chip", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    const std::string trace = dir.path() + "/refused.trace";
    // The cases share one trace path, so a trace left by an earlier case has to go before the next
    // one is judged.
    std::remove(trace.c_str());
    std::vector<std::string> args = {"--simulate", "--trace", trace};
    // This case names its simulated programmers itself, so the list is replaced by one without
    // --simulate.
    if (c[0] == "--device") args = {"--trace", trace};
    args.insert(args.end(), c.begin(), c.end());
    const auto r = Qarvel(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Has(r.err, finding)) << r.err;
    EXPECT_TRUE(Has(r.err, "nothing was sent")) << r.err;
    EXPECT_FALSE(Has(r.err, "正在")) << r.err;  // no operation started
    EXPECT_EQ(ReadFile(trace), "");             // not one report written
  }

  // The same file with --lenient-hex: loaded as the dialog loads it, with the dialog's warning
  // behind the checksum line, and programmed.
  const auto r = Qarvel({"--simulate", "program", damaged, "--chip", "3", "--lenient-hex"});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t checksum = r.err.find("  APP校验和：");
  const size_t warning = r.err.find("警告：第2行 记录校验和错误（文件中为DD，应为DC）\n");
  ASSERT_NE(checksum, std::string::npos) << r.err;
  // npos is the largest size_t, so a missing warning would pass this comparison too; the check
  // after it rules that out.
  EXPECT_GT(warning, checksum) << r.err;
  EXPECT_NE(warning, std::string::npos) << r.err;
  EXPECT_TRUE(Has(r.err, "在线烧录成功！！！")) << r.err;

  // A file without findings is programmed without the option.
  EXPECT_EQ(Qarvel({"--simulate", "program", plain, "--chip", "3"}).status, 0);
}

TEST_F(HexCli, ImageInfoListsTheFindings) {
  const std::string twice = dir.Write(
      "twice.hex", ":020000040000FA\n:0400000001020304F2\n:02000100AABB98\n:00000001FF\n");
  auto r = Qarvel({"image-info", twice});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.out, "length:   8\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "hex:      2 findings")) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "  line 1: record of type 04 is counted into the image, which ends with "
                  "4 zero bytes behind the data\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "  line 3: data overlaps line 2\n")) << r.out;

  // --lenient-hex turns exit 2 into 0 but hides nothing: both findings still come as events of
  // their own and as a count in the result.
  r = Qarvel({"image-info", twice, "--lenient-hex", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string bad;
  int findings = 0;
  for (const JsonValue& v : JsonLines(r.out, &bad)) {
    if (v["event"].text == "hex_finding") {
      ++findings;
      EXPECT_EQ(v["file"].text, twice);
    }
    if (v["event"].text == "result") {
      EXPECT_EQ(v["hex_findings"].text, "2");
    }
  }
  EXPECT_TRUE(bad.empty()) << bad;
  EXPECT_EQ(findings, 2);

  r = Qarvel({"image-info", plain});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "hex:      no findings\n")) << r.out;
}

TEST_F(HexCli, FormatOverridesTheKindByName) {
  // As HEX this file holds 3 bytes. Taken as raw bytes its lines are 18 and 12 characters long,
  // newlines included, hence the length of 30 under bin.
  const std::string ihx = dir.Write("fw.ihx", ":0300000002000BF0\n:00000001FF\n");
  const std::string ihex = dir.Write("fw.ihex", ":0300000002000BF1\n:00000001FF\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string shown;  // on stdout (image-info) or stderr
  } cases[] = {
      {{"image-info", ihx}, 2, "qarvel: 文件类型不支持！！！\n"},
      {{"image-info", ihx, "--format", "hex"}, 0, "length:   3\n"},
      {{"image-info", ihx, "--format=bin"}, 0, "length:   30\n"},
      {{"image-info", plain, "--format", "bin"}, 0, "length:   30\n"},
      {{"image-info", ihex, "--format", "hex"},
       2,
       "line 1: record checksum is F1, its bytes need F0"},
      {{"--simulate", "program", ihx, "--chip", "3", "--format", "hex"}, 0, "在线烧录成功！！！"},
      {{"--simulate", "program", ihex, "--chip", "3", "--format", "hex"}, 2, "nothing was sent"},
      {{"image-info", ihx, "--format", "HEX"}, 2, "--format takes hex or bin"},
      {{"--simulate", "checksum", "--chip", "3", "--format", "hex"},
       2,
       "--format is not an option of 'checksum'"},
      {{"--simulate", "erase", "--chip", "3", "--lenient-hex"},
       2,
       "--lenient-hex is not an option of 'erase'"},
  };
  for (const auto& c : cases) {
    // Every case has at least two arguments, so args[1] exists; it is the file for image-info and
    // the subcommand behind --simulate.
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const auto r = Qarvel(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Both streams are joined so that one field can hold text expected on either of them.
    EXPECT_TRUE(Has(r.out + r.err, c.shown)) << r.out << r.err;
  }
}

}  // namespace
