#include "cli/serve_cli.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/operation.h"

#ifdef _WIN32

#include <cstdlib>

#include "cli/child_process_win32.h"
#include "cli/platform.h"
#include "core/utf16_win32.h"

namespace {

// QARVEL_SERVE; else next to qarvel.exe (the zip, an installation); else in the build tree
// (src\cli\qarvel.exe, src\serve\).
std::string ServerProgram(const std::string& self) {
  if (const char* named = std::getenv("QARVEL_SERVE"); named != nullptr && *named != '\0')
    return named;
  const std::string folder = self.substr(0, self.find_last_of("\\/") + 1);
  const std::string beside = folder + "qarvel-serve.exe";
  const std::string built = folder + "..\\serve\\qarvel-serve.exe";
  if (GetFileAttributesW(Utf8ToWide(beside).c_str()) == INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesW(Utf8ToWide(built).c_str()) != INVALID_FILE_ATTRIBUTES)
    return built;
  return beside;
}

}  // namespace

// Windows has no exec: the server runs as a child on this console, and its exit status is
// qarvel's.
int RunServe(const CliOptions& o) {
  const std::string self = SelfExecutable();
  const std::string server = ServerProgram(self);
  std::vector<std::string> args = {"--qarvel", self};
  for (std::string& arg : BuildArgs(o)) args.push_back(std::move(arg));
  std::fflush(nullptr);
  std::string failure;
  const std::optional<DWORD> status = RunOnThisConsole(server, args, failure);
  if (!status) {
    std::fprintf(stderr, "qarvel: the station server program %s cannot be started: %s\n",
                 server.c_str(), failure.c_str());
    return kExitNoProgrammer;
  }
  return static_cast<int>(*status);
}

#else

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// This qarvel's own file, its links resolved.
std::string OwnPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

// QARVEL_SERVE; else next to qarvel in the build tree (src/cli/qarvel, src/serve/); else
// where the package installs it beside qarvel's bin folder.
std::string ServerProgram(const std::string& self) {
  if (const char* named = std::getenv("QARVEL_SERVE"); named != nullptr && *named != '\0')
    return named;
  const std::string folder = self.substr(0, self.rfind('/') + 1);
  const std::string built = folder + "../serve/qarvel-serve";
  if (::access(built.c_str(), X_OK) == 0) return built;
  return folder + QP_SERVE_FROM_BINDIR "/qarvel-serve";
}

}  // namespace

int RunServe(const CliOptions& o) {
  const std::string self = OwnPath();
  const std::string server = ServerProgram(self);
  std::vector<std::string> args = {server, "--qarvel", self};
  for (std::string& arg : BuildArgs(o)) args.push_back(std::move(arg));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(server.c_str(), argv.data());
  std::fprintf(stderr, "qarvel: the station server program %s cannot be started: %s\n",
               server.c_str(), std::strerror(errno));
  return kExitNoProgrammer;
}

#endif
