// A child process with pipes to its standard streams on Windows (runner_win32.cpp starts
// the children of a parallel run with it, the station its workers): CreateProcessW, the
// child's ends of the pipes inherited, the parent's not.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ChildHandles {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE input = nullptr;   // its stdin (write end); nullptr: its stdin is NUL
  HANDLE output = nullptr;  // its stdout (read end)
  HANDLE errors = nullptr;  // its stderr (read end)
  HANDLE result = nullptr;  // one more pipe (read end), when asked for
  std::string failure;      // why it was not started; empty when process is set
};

// Hands the child the value of its end of the result pipe: args rewritten to name it.
using NameResultHandle = std::function<void(std::vector<std::string>& args, const std::string&)>;

// Starts exe with args (without the program name). pipedInput: its stdin is a pipe, else
// NUL (nobody can answer a question on the shared console). nameResult set: one more pipe,
// whose inherited handle value nameResult writes into args. Call from one thread at a time:
// a child must inherit its own pipes only.
ChildHandles StartChild(const std::string& exe, std::vector<std::string> args, bool pipedInput,
                        const NameResultHandle& nameResult = {});

// Closes every handle of child that is still open (not the process's end).
void CloseChildPipes(ChildHandles& child);

// Reads h until its writers are gone, handing each piece to chunk, then chunk({}, true).
void DrainPipe(HANDLE h, const std::function<void(const std::string&, bool)>& chunk);

// How a child ended, from its exit code: "exit status 2", or "ended abnormally
// (0xC0000005)" for an exception code or a forced end.
std::string HowChildEnded(DWORD exitCode);
bool EndedAbnormally(DWORD exitCode);

// Runs exe with args on this process's own standard streams and console, waits for its end
// and answers its exit code; nullopt and why not when it cannot be started. The console's
// Ctrl-C reaches both: this process leaves it to the child meanwhile.
std::optional<DWORD> RunOnThisConsole(const std::string& exe, const std::vector<std::string>& args,
                                      std::string& failure);
