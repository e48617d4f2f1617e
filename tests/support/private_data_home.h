// The programs a test starts keep their ledger (XDG_DATA_HOME/qarvel/ledger.db) in a
// folder of this test process, removed when it ends: never in the user's home, and never
// shared with another test running at the same time, whose rolling-code ranges would
// otherwise overlap this one's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

class PrivateDataHome {
 public:
  PrivateDataHome() : dir_(MakeTempDirectory("qarvel-data-")) {
#ifdef _WIN32
    _putenv_s("XDG_DATA_HOME", dir_.c_str());
#else
    // Open to every user, as /tmp is: some tests run a program as another user, whose
    // ledger goes here too.
    std::filesystem::permissions(dir_, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
#endif
  }
  ~PrivateDataHome() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

// One for the whole test program, set before any test starts a program.
inline PrivateDataHome g_privateDataHome;
