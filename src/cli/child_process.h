// A child process with pipes to its standard streams (POSIX only: runner_posix.cpp starts
// the children of a parallel run with it, the station its workers).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ChildPipes {
  pid_t pid = -1;
  int input = -1;       // its stdin (write end); -1: its stdin is /dev/null
  int output = -1;      // its stdout (read end)
  int errors = -1;      // its stderr (read end)
  int result = -1;      // its descriptor resultFd (read end), when asked for
  std::string failure;  // why it was not started; empty when pid > 0
};

// Starts exe with args (without the program name). pipedInput: its stdin is a pipe, else
// /dev/null (nobody can answer a question on a shared terminal). resultFd >= 0: that
// descriptor of the child is one more pipe. Every descriptor of the parent is close-on-exec.
ChildPipes StartChild(const std::string& exe, const std::vector<std::string>& args, bool pipedInput,
                      int resultFd = -1);

// How a child ended, from its waitpid status: "exit status 2", "killed by signal 9",
// "interrupted by signal 2" (SIGINT, SIGTERM, SIGHUP: stopped as asked).
std::string HowChildEnded(int waitStatus);
// Whether it was stopped by SIGINT, SIGTERM or SIGHUP.
bool StoppedAsAsked(int waitStatus);
