// Children of a parallel run on Windows: started with three pipes each (standard output,
// standard error, result record) by child_process_win32.cpp; one thread per pipe forwards
// what comes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "cli/child_process_win32.h"
#include "cli/runner.h"

std::vector<ChildReport> RunChildrenInParallel(const std::string& exe,
                                               const std::vector<ChildSpec>& children,
                                               bool rawStdout, std::FILE* out, std::FILE* err,
                                               int /*interruptFd*/) {
  std::vector<ChildReport> reports(children.size());
  std::vector<HANDLE> processes(children.size(), nullptr);
  std::vector<std::string> results(children.size());
  std::vector<std::thread> readers;
  std::mutex outputMutex;

  // Children are started one after the other from this thread (StartChild closes each
  // child's ends before the next starts): a child inherits its own three pipes only. Its
  // stdin is NUL: nobody can answer a question on the shared console.
  for (size_t i = 0; i < children.size(); ++i) {
    reports[i].device = children[i].device;
    // The child writes its record to the inherited handle whose value it is given in
    // place of the descriptor number.
    const auto nameResult = [](std::vector<std::string>& args, const std::string& handle) {
      const std::string option = "--child-result-fd";
      for (size_t k = 0; k < args.size(); ++k) {
        if (args[k].rfind(option + "=", 0) == 0) args[k] = option + "=" + handle;
        if (args[k] == option && k + 1 < args.size()) args[k + 1] = handle;
      }
    };
    ChildHandles child = StartChild(exe, children[i].args, false, nameResult);
    if (child.process == nullptr) {
      reports[i].failure = child.failure;
      continue;
    }
    processes[i] = child.process;

    // A child's output is forwarded line by line as it comes, so a slow programmer does not
    // hold back the others' messages.
    const std::string prefix = "[" + children[i].device + "] ";
    auto forward = [&outputMutex](HANDLE h, std::string prefix, std::FILE* to) {
      std::string buffer;
      DrainPipe(h, [&](const std::string& piece, bool atEnd) {
        std::lock_guard<std::mutex> lock(outputMutex);
        buffer += piece;
        ForwardLines(buffer, atEnd, prefix, to);
      });
      CloseHandle(h);
    };
    readers.emplace_back(forward, child.output, rawStdout ? std::string() : prefix, out);
    readers.emplace_back(forward, child.errors, prefix, err);
    readers.emplace_back([h = child.result, &result = results[i]] {
      DrainPipe(h, [&](const std::string& piece, bool) { result += piece; });
      CloseHandle(h);
    });
  }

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
    } else if (EndedAbnormally(code)) {
      // An exception code (access violation and the like) or a forced end: the operation
      // may have been cut anywhere; not a success, and not a usage error.
      report.exitStatus = 1;
      report.failure = HowChildEnded(code);
    } else {
      report.exitStatus = static_cast<int>(code);
      report.failure = "ended without a result (exit status " + std::to_string(code) + ")";
    }
  }
  return reports;
}
