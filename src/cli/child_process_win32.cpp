#include "cli/child_process_win32.h"

#include <cstdio>
#include <mutex>

#include "core/utf16_win32.h"

namespace {

// One argument quoted so that the child's CommandLineToArgvW gives it back unchanged:
// backslashes are literal except before a quote.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted += arg[i];
  }
  quoted += L'"';
  return quoted;
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// parentReads: the parent keeps the read end and the child inherits the write end, else
// the other way round.
bool MakePipe(Pipe& pipe, bool parentReads) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) return false;
  SetHandleInformation(parentReads ? pipe.read : pipe.write, HANDLE_FLAG_INHERIT, 0);
  return true;
}

void CloseIf(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

std::wstring CommandLineOf(const std::string& exe, const std::vector<std::string>& args) {
  std::wstring commandLine = QuoteArgument(Utf8ToWide(exe));
  for (const std::string& a : args) commandLine += L" " + QuoteArgument(Utf8ToWide(a));
  return commandLine;
}

// The child ends its run in order; this process waits for that end.
BOOL WINAPI LeaveToTheChild(DWORD type) {
  return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT;
}

// Two children started at once from two threads would each inherit the other's pipes (and
// hold them open): the start is one at a time.
std::mutex g_startMutex;

}  // namespace

ChildHandles StartChild(const std::string& exe, std::vector<std::string> args, bool pipedInput,
                        const NameResultHandle& nameResult) {
  std::lock_guard<std::mutex> lock(g_startMutex);
  ChildHandles child;
  Pipe inPipe, outPipe, errPipe, resultPipe;
  const bool made = (!pipedInput || MakePipe(inPipe, false)) && MakePipe(outPipe, true) &&
                    MakePipe(errPipe, true) && (!nameResult || MakePipe(resultPipe, true));
  if (!made) {
    child.failure = "cannot create pipes";
    for (Pipe* p : {&inPipe, &outPipe, &errPipe, &resultPipe}) {
      CloseIf(p->read);
      CloseIf(p->write);
    }
    return child;
  }
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HANDLE nul = pipedInput ? nullptr
                          : CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr);
  // The child writes its record to the inherited handle whose value it is given in place
  // of a descriptor number.
  if (nameResult) nameResult(args, std::to_string(reinterpret_cast<intptr_t>(resultPipe.write)));
  std::wstring commandLine = CommandLineOf(exe, args);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = pipedInput ? inPipe.read : nul;
  startup.hStdOutput = outPipe.write;
  startup.hStdError = errPipe.write;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(Utf8ToWide(exe).c_str(), commandLine.data(), nullptr, nullptr,
                                      TRUE, 0, nullptr, nullptr, &startup, &info);
  const DWORD startError = GetLastError();
  // The child's ends: it holds its own copies now.
  CloseIf(inPipe.read);
  CloseIf(outPipe.write);
  CloseIf(errPipe.write);
  CloseIf(resultPipe.write);
  CloseIf(nul);
  child.input = inPipe.write;
  child.output = outPipe.read;
  child.errors = errPipe.read;
  child.result = resultPipe.read;
  if (!started) {
    child.failure = "cannot start a process (error " + std::to_string(startError) + ")";
    CloseChildPipes(child);
    return child;
  }
  CloseHandle(info.hThread);
  child.process = info.hProcess;
  child.pid = info.dwProcessId;
  return child;
}

void CloseChildPipes(ChildHandles& child) {
  CloseIf(child.input);
  CloseIf(child.output);
  CloseIf(child.errors);
  CloseIf(child.result);
}

void DrainPipe(HANDLE h, const std::function<void(const std::string&, bool)>& chunk) {
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
    chunk(std::string(buf, n), false);
  }
  chunk({}, true);
}

bool EndedAbnormally(DWORD exitCode) {
  return exitCode >= 0xC0000000u;
}

std::string HowChildEnded(DWORD exitCode) {
  if (!EndedAbnormally(exitCode)) return "exit status " + std::to_string(exitCode);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(exitCode));
  return std::string("ended abnormally (") + hex + ")";
}

std::optional<DWORD> RunOnThisConsole(const std::string& exe, const std::vector<std::string>& args,
                                      std::string& failure) {
  std::lock_guard<std::mutex> lock(g_startMutex);
  // The child gets inheritable copies of this process's standard handles, whatever they
  // are (console, pipe, file).
  HANDLE handles[3] = {};
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int k = 0; k < 3; ++k) {
    const HANDLE own = GetStdHandle(ids[k]);
    if (own != nullptr && own != INVALID_HANDLE_VALUE)
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &handles[k], 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
  }
  std::wstring commandLine = CommandLineOf(exe, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];
  PROCESS_INFORMATION info{};
  SetConsoleCtrlHandler(LeaveToTheChild, TRUE);
  const BOOL started = CreateProcessW(Utf8ToWide(exe).c_str(), commandLine.data(), nullptr, nullptr,
                                      TRUE, 0, nullptr, nullptr, &startup, &info);
  const DWORD startError = GetLastError();
  for (HANDLE& h : handles) CloseIf(h);
  if (!started) {
    SetConsoleCtrlHandler(LeaveToTheChild, FALSE);
    failure = WindowsErrorText(startError);
    return std::nullopt;
  }
  CloseHandle(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  SetConsoleCtrlHandler(LeaveToTheChild, FALSE);
  return code;
}
