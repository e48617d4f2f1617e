// What a test's child process says when it cannot become the program it was forked for.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Writes "child process: <what><path>: <reason>" to stderr and ends the child with status.
// Between fork and exec only async-signal-safe calls are allowed: write(2), and glibc's
// untranslated errno text, which is a static table.
[[noreturn]] inline void FailInChild(const char* what, const char* path, int status) {
  const char* reason = strerrordesc_np(errno);
  for (const char* part : {"child process: ", what, path, ": ", reason ? reason : "?", "\n"})
    (void)!write(2, part, strlen(part));
  _exit(status);
}
