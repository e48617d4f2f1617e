// Every test program, and every program it starts, reads bytes in the same character type,
// whatever the caller's locale: a fresh system sets none at all, and a developer's may be
// anything. The language stays the tests' own choice (LANGUAGE, set by CTest).
#include <cstdlib>

namespace {

[[maybe_unused]] const bool kUtf8CharacterType = [] {
#ifndef _WIN32
  unsetenv("LC_ALL");
  setenv("LC_CTYPE", "C.UTF-8", 1);
#endif
  return true;
}();

}  // namespace
