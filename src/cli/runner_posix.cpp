// Children of a parallel run on POSIX systems: three pipes each (cli/child_process.h), one
// poll loop over all of them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/child_process.h"
#include "cli/runner.h"

namespace {

struct Running {
  pid_t pid = -1;
  int outFd = -1, errFd = -1, resultFd = -1;
  std::string outBuf, errBuf, result;
  int status = 0;
  bool exited = false;
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::vector<ChildReport> RunChildrenInParallel(const std::string& exe,
                                               const std::vector<ChildSpec>& children,
                                               bool rawStdout, std::FILE* out, std::FILE* err,
                                               int interruptFd) {
  std::vector<Running> runs(children.size());
  std::vector<ChildReport> reports(children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    reports[i].device = children[i].device;
    const ChildPipes child = StartChild(exe, children[i].args, false, kChildResultFd);
    if (child.pid < 0) {
      reports[i].failure = child.failure;
      continue;
    }
    runs[i].pid = child.pid;
    runs[i].outFd = child.output;
    runs[i].errFd = child.errors;
    runs[i].resultFd = child.result;
  }

  // Read every pipe until all are closed: a child's output is forwarded line by line as
  // it comes, so a slow programmer does not hold back the others' messages.
  while (true) {
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, int>> owners;  // child index, which stream (0 out 1 err 2 res)
    for (size_t i = 0; i < runs.size(); ++i) {
      const int streams[3] = {runs[i].outFd, runs[i].errFd, runs[i].resultFd};
      for (int s = 0; s < 3; ++s) {
        if (streams[s] < 0) continue;
        fds.push_back({streams[s], POLLIN, 0});
        owners.emplace_back(i, s);
      }
    }
    if (fds.empty()) break;
    if (interruptFd >= 0) fds.push_back({interruptFd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (interruptFd >= 0 && fds.back().revents) {
      // The children are not reaped before their pipes close, so each pid is still theirs.
      unsigned char signals[16];
      const ssize_t n = ::read(interruptFd, signals, sizeof signals);
      for (ssize_t k = 0; k < n; ++k)
        for (const Running& run : runs)
          if (run.pid > 0) ::kill(run.pid, signals[k]);
      fds.pop_back();
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Running& run = runs[owners[k].first];
      const int stream = owners[k].second;
      char buf[4096];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      const bool atEnd = n <= 0;
      const std::string prefix = "[" + children[owners[k].first].device + "] ";
      if (stream == 0) {
        if (n > 0) run.outBuf.append(buf, static_cast<size_t>(n));
        ForwardLines(run.outBuf, atEnd, rawStdout ? std::string() : prefix, out);
        if (atEnd) CloseFd(run.outFd);
      } else if (stream == 1) {
        if (n > 0) run.errBuf.append(buf, static_cast<size_t>(n));
        ForwardLines(run.errBuf, atEnd, prefix, err);
        if (atEnd) CloseFd(run.errFd);
      } else {
        if (n > 0) run.result.append(buf, static_cast<size_t>(n));
        if (atEnd) CloseFd(run.resultFd);
      }
    }
  }

  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].pid < 0) continue;
    int status = 0;
    while (::waitpid(runs[i].pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildReport& report = reports[i];
    report.fields = DecodeResultRecord(runs[i].result);
    report.hasRecord = !report.fields.empty();
    if (report.hasRecord) {
      report.exitStatus = std::atoi(FieldValue(report.fields, "exit_status", "1").c_str());
    } else if (WIFEXITED(status)) {
      report.exitStatus = WEXITSTATUS(status);
      report.failure = "ended without a result (" + HowChildEnded(status) + ")";
    } else if (WIFSIGNALED(status)) {
      // Stopped as asked, before it could write a record; any other signal cut the
      // operation anywhere: not a success, and not a usage error.
      report.exitStatus = StoppedAsAsked(status) ? 130 : 1;
      report.failure = HowChildEnded(status);
    }
  }
  return reports;
}
