// Children of a parallel run on Windows: CreateProcess with three pipes each (standard
// output, standard error, result record); one thread per pipe forwards what comes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "cli/runner.h"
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

// The parent's end stays in this process; the child's end is inherited.
bool MakePipe(Pipe& pipe) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) return false;
  SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

void CloseIf(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

// Reads h until its writers are gone, handing each piece to chunk, then chunk({}, true).
void Drain(HANDLE h, const std::function<void(const std::string&, bool)>& chunk) {
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
    chunk(std::string(buf, n), false);
  }
  chunk({}, true);
}

}  // namespace

std::vector<ChildReport> RunChildrenInParallel(const std::string& exe,
                                               const std::vector<ChildSpec>& children,
                                               bool rawStdout, std::FILE* out, std::FILE* err,
                                               int /*interruptFd*/) {
  std::vector<ChildReport> reports(children.size());
  std::vector<HANDLE> processes(children.size(), nullptr);
  std::vector<std::string> results(children.size());
  std::vector<std::thread> readers;
  std::mutex outputMutex;

  // Nobody can answer a question on the shared console; the children do not read it.
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);

  // Children are started one after the other from this thread, and each child's ends are
  // closed here before the next starts: a child inherits its own three pipes only.
  for (size_t i = 0; i < children.size(); ++i) {
    reports[i].device = children[i].device;
    Pipe outPipe, errPipe, resultPipe;
    if (!MakePipe(outPipe) || !MakePipe(errPipe) || !MakePipe(resultPipe)) {
      reports[i].failure = "cannot create pipes";
      for (Pipe* p : {&outPipe, &errPipe, &resultPipe}) {
        CloseIf(p->read);
        CloseIf(p->write);
      }
      continue;
    }
    // The child writes its record to the inherited handle whose value it is given in
    // place of the descriptor number.
    std::vector<std::string> args = children[i].args;
    const std::string handle = std::to_string(reinterpret_cast<intptr_t>(resultPipe.write));
    const std::string option = "--child-result-fd";
    for (size_t k = 0; k < args.size(); ++k) {
      if (args[k].rfind(option + "=", 0) == 0) args[k] = option + "=" + handle;
      if (args[k] == option && k + 1 < args.size()) args[k + 1] = handle;
    }
    std::wstring commandLine = QuoteArgument(Utf8ToWide(exe));
    for (const std::string& a : args) commandLine += L" " + QuoteArgument(Utf8ToWide(a));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = outPipe.write;
    startup.hStdError = errPipe.write;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(Utf8ToWide(exe).c_str(), commandLine.data(), nullptr,
                                        nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    const DWORD startError = GetLastError();
    CloseIf(outPipe.write);
    CloseIf(errPipe.write);
    CloseIf(resultPipe.write);
    if (!started) {
      reports[i].failure = "cannot start a process (error " + std::to_string(startError) + ")";
      CloseIf(outPipe.read);
      CloseIf(errPipe.read);
      CloseIf(resultPipe.read);
      continue;
    }
    CloseHandle(info.hThread);
    processes[i] = info.hProcess;

    // A child's output is forwarded line by line as it comes, so a slow programmer does not
    // hold back the others' messages.
    const std::string prefix = "[" + children[i].device + "] ";
    auto forward = [&outputMutex](HANDLE h, std::string prefix, std::FILE* to) {
      std::string buffer;
      Drain(h, [&](const std::string& piece, bool atEnd) {
        std::lock_guard<std::mutex> lock(outputMutex);
        buffer += piece;
        ForwardLines(buffer, atEnd, prefix, to);
      });
      CloseHandle(h);
    };
    readers.emplace_back(forward, outPipe.read, rawStdout ? std::string() : prefix, out);
    readers.emplace_back(forward, errPipe.read, prefix, err);
    readers.emplace_back([h = resultPipe.read, &result = results[i]] {
      Drain(h, [&](const std::string& piece, bool) { result += piece; });
      CloseHandle(h);
    });
  }
  CloseIf(nul);

  for (std::thread& t : readers) t.join();
  for (size_t i = 0; i < children.size(); ++i) {
    if (processes[i] == nullptr) continue;
    WaitForSingleObject(processes[i], INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(processes[i], &code);
    CloseHandle(processes[i]);
    ChildReport& report = reports[i];
    report.fields = DecodeResultRecord(results[i]);
    report.hasRecord = !report.fields.empty();
    if (report.hasRecord) {
      report.exitStatus = std::atoi(FieldValue(report.fields, "exit_status", "1").c_str());
    } else if (code >= 0xC0000000u) {
      // An exception code (access violation and the like) or a forced end: the operation
      // may have been cut anywhere; not a success, and not a usage error.
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
      report.exitStatus = 1;
      report.failure = std::string("ended abnormally (") + hex + ")";
    } else {
      report.exitStatus = static_cast<int>(code);
      report.failure = "ended without a result (exit status " + std::to_string(code) + ")";
    }
  }
  return reports;
}
