#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "operations/line_state.h"

namespace {

// The folder exists (made now with mode 700 if it was missing), is a real folder, is the
// user's own and no one else can enter or write it.
bool PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::filesystem::path> LineStateFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string base = runtime;
    if (PrivateFolder(base) && PrivateFolder(base + "/qarvel"))
      return std::filesystem::path(base + "/qarvel");
  }
  const std::string fallback = "/tmp/qarvel-" + std::to_string(getuid());
  if (PrivateFolder(fallback)) return std::filesystem::path(fallback);
  return std::nullopt;
}
