// What qarvel loads: the database clients and the HID stack are no start-up dependency of
// the executable (its DT_NEEDED entries, read by binutils' readelf), each is loaded by the
// command that needs it and by no other (the dynamic loader's own account, LD_DEBUG=files),
// and a missing one is named when it is needed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "cli/cli_process.h"
#include "support/temp_dir.h"

namespace {

const std::string kQarvel = QARVEL_EXE;

// The client libraries loaded on demand, by the start of their file names.
const char* const kPq = "libpq.so";
const char* const kSqlite = "libsqlite3.so";
const char* const kHidapi = "libhidapi-hidraw.so";
const char* const kUdev = "libudev.so";
const char* const kOnDemand[] = {kPq, kSqlite, kHidapi, kUdev};

// The DT_NEEDED entries of an ELF file, as readelf shows them.
std::vector<std::string> Needed(const std::string& path) {
  const ProcessResult r = RunProcess("/usr/bin/env", {"readelf", "-d", "-W", path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    const size_t open = line.find('['), close = line.rfind(']');
    if (open != std::string::npos && close > open)
      out.push_back(line.substr(open + 1, close - open - 1));
  }
  return out;
}

// Every shared object the process loaded, by file name, from the loader's report.
std::set<std::string> Loaded(const std::string& loaderReport) {
  std::set<std::string> out;
  std::istringstream lines(loaderReport);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("file=");
    if (at == std::string::npos) continue;
    const size_t end = line.find_first_of(" [;", at + 5);
    out.insert(std::filesystem::path(line.substr(at + 5, end - at - 5)).filename().string());
  }
  return out;
}

// The file the loader finds for soname (through its symlinks), "" when there is none.
std::string LibraryFile(const char* soname) {
  void* handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
    std::error_code ec;
    path = std::filesystem::canonical(map->l_name, ec).string();
  }
  dlclose(handle);
  return path;
}

bool AnyStartsWith(const std::set<std::string>& names, const std::string& prefix) {
  for (const std::string& name : names)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(StartupLibraries, QarvelNeedsNoDatabaseClientNorHidStack) {
  const std::vector<std::string> needed = Needed(kQarvel);
  // The reading found the entries at all: the C library is one of them.
  bool libc = false;
  for (const std::string& name : needed) {
    if (name.rfind("libc.so", 0) == 0) libc = true;
    for (const char* library : kOnDemand)
      EXPECT_NE(name.rfind(library, 0), 0u) << kQarvel << " needs " << name << " at start";
  }
  EXPECT_TRUE(libc) << "no DT_NEEDED entry for the C library read from " << kQarvel;
}

struct LoadCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the scratch folder
  std::vector<const char*> loads;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class StartupLoads : public ::testing::TestWithParam<LoadCase> {};

TEST_P(StartupLoads, LoadsWhatTheCommandUsesAndNothingElse) {
  TempDir dir;
  const std::string image = dir.Write("image.hex", ":0300000002000BF0\n:00000001FF\n");
  std::vector<std::string> args = {"LD_DEBUG=files", kQarvel};
  for (std::string arg : GetParam().args) {
    if (const size_t at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, dir.path());
    args.push_back(arg);
  }
  const ProcessResult r = RunProcess("/usr/bin/env", args);
  ASSERT_NE(r.status, -1) << r.err;
  const std::set<std::string> loaded = Loaded(r.err);
  ASSERT_TRUE(AnyStartsWith(loaded, "libc.so")) << "no loader report:\n" << r.err;
  for (const char* library : kOnDemand) {
    const bool wanted = std::find(GetParam().loads.begin(), GetParam().loads.end(), library) !=
                        GetParam().loads.end();
    EXPECT_EQ(AnyStartsWith(loaded, library), wanted) << library << "\n" << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StartupLoads,
    ::testing::Values(LoadCase{"ImageInfo", {"image-info", "@/image.hex"}, {}},
                      LoadCase{"UdevRules", {"udev-rules"}, {}},
                      // Listing looks for programmers through hidapi (which brings libudev).
                      LoadCase{"List", {"list"}, {kHidapi, kUdev}},
                      LoadCase{"SqliteLedger", {"records", "--ledger", "@/ledger.db"}, {kSqlite}},
                      // Nothing listens on port 1: the client is loaded, the connection refused.
                      LoadCase{"PostgresLedger",
                               {"records", "--ledger", "postgresql://nobody@127.0.0.1:1/none"},
                               {kPq}}),
    [](const auto& info) { return std::string(info.param.name); });

// A client library hidden from the process (an empty file bound over it in a mount
// namespace of its own) is named when the command needs it.
struct MissingCase {
  const char* name;
  const char* soname;  // the library hidden
  std::vector<std::string> args;
  int status;
  std::string message;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.name;
}

class MissingLibrary : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingLibrary, IsNamedWhenNeeded) {
  const MissingCase& c = GetParam();
  const std::string file = LibraryFile(c.soname);
  if (file.empty()) GTEST_SKIP() << c.soname << " is not here";
  // unshare -r -m: a user and mount namespace, so no privilege is needed to bind.
  if (RunProcess("/usr/bin/env", {"unshare", "-r", "-m", "true"}).status != 0)
    GTEST_SKIP() << "no user and mount namespaces here (unshare -r -m)";
  TempDir dir;
  std::string script = "mount --bind /dev/null \"$1\" || exit 125; shift; exec \"$@\"";
  std::vector<std::string> args = {"unshare", "-r", "-m", "sh", "-c", script, "sh", file, kQarvel};
  for (std::string arg : c.args) {
    if (const size_t at = arg.find('@'); at != std::string::npos) arg.replace(at, 1, dir.path());
    args.push_back(arg);
  }
  const ProcessResult r = RunProcess("/usr/bin/env", args);
  if (r.status == 125) GTEST_SKIP() << "cannot bind over " << file << ": " << r.err;
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_TRUE(Has(r.err, c.message)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, MissingLibrary,
    ::testing::Values(
        MissingCase{"Libpq",
                    "libpq.so.5",
                    {"records", "--ledger", "postgresql://nobody@127.0.0.1:1/none"},
                    2,
                    "the PostgreSQL client library libpq.so.5 cannot be loaded: "},
        MissingCase{"Libsqlite3",
                    "libsqlite3.so.0",
                    {"records", "--ledger", "@/ledger.db"},
                    2,
                    "the SQLite library libsqlite3.so.0 cannot be loaded: "},
        MissingCase{"Libhidapi",
                    "libhidapi-hidraw.so.0",
                    {"list"},
                    3,
                    "--device auto: the HID library libhidapi-hidraw.so.0 cannot be loaded: "},
        MissingCase{"LibhidapiForAnOperation",
                    "libhidapi-hidraw.so.0",
                    {"--no-ledger", "checksum", "--chip", "1"},
                    3,
                    "--device auto: the HID library libhidapi-hidraw.so.0 cannot be loaded: "}),
    [](const auto& info) { return std::string(info.param.name); });

// What does not need a hidden library still works without it.
TEST(MissingLibraryElsewhere, ImageInfoRunsWithoutTheClients) {
  if (RunProcess("/usr/bin/env", {"unshare", "-r", "-m", "true"}).status != 0)
    GTEST_SKIP() << "no user and mount namespaces here (unshare -r -m)";
  TempDir dir;
  const std::string image = dir.Write("image.hex", ":0300000002000BF0\n:00000001FF\n");
  std::string script;
  for (const char* soname :
       {"libpq.so.5", "libsqlite3.so.0", "libhidapi-hidraw.so.0", "libudev.so.1"}) {
    const std::string file = LibraryFile(soname);
    if (!file.empty()) script += "mount --bind /dev/null '" + file + "' || exit 125; ";
  }
  script += "exec \"$@\"";
  const ProcessResult r = RunProcess("/usr/bin/env", {"unshare", "-r", "-m", "sh", "-c", script,
                                                      "sh", kQarvel, "image-info", image});
  if (r.status == 125) GTEST_SKIP() << "cannot bind over the libraries: " << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "length:   3")) << r.out;
}

}  // namespace
