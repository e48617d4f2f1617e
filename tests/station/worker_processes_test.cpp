// The station's worker processes through the real server program on either system: what a
// worker writes arrives piece by piece and its end is seen once, with how it ended.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "station/worker_processes.h"

namespace {

struct Ended {
  std::string out, err, how;
  int outEnds = 0, errEnds = 0;
};

// Reads what worker writes until it is reaped (generous: a process start under Wine).
Ended RunToEnd(WorkerProcesses& processes, uint64_t worker) {
  Ended ended;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const WorkerOutput& piece : processes.Wait(200)) {
      EXPECT_EQ(piece.worker, worker);
      (piece.errors ? ended.err : ended.out) += piece.bytes;
      if (piece.atEnd) ++(piece.errors ? ended.errEnds : ended.outEnds);
    }
    if (const auto how = processes.Reap(worker)) {
      ended.how = *how;
      return ended;
    }
  }
  ADD_FAILURE() << "the worker was not reaped within 60 s";
  return ended;
}

TEST(WorkerProcesses, AWorkerRefusingItsCommandLineIsReapedOnceWithItsStatusAndItsWords) {
  WorkerProcesses processes;
  std::string failure;
  const uint64_t worker = processes.Start(QARVEL_SERVE_EXE, {"--worker", "list"}, failure);
  ASSERT_NE(worker, 0u) << failure;
  const Ended ended = RunToEnd(processes, worker);
  EXPECT_EQ(ended.how, "exit status 2");
  EXPECT_EQ(ended.err, "qarvel-serve --worker: takes a run command line\n");
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.outEnds, 1);
  EXPECT_EQ(ended.errEnds, 1);
  // Forgotten once reaped: nothing more is written to it or read from it.
  EXPECT_FALSE(processes.WriteLine(worker, "\n"));
}

TEST(WorkerProcesses, AProgramThatCannotBeStartedIsNoWorker) {
  WorkerProcesses processes;
  std::string failure;
  const uint64_t worker =
      processes.Start(std::string(QARVEL_SERVE_EXE) + "-missing", {"--worker"}, failure);
#ifdef _WIN32
  EXPECT_EQ(worker, 0u);
  EXPECT_NE(failure, "");
#else
  // fork succeeds; the child says why exec failed and ends with 127.
  ASSERT_NE(worker, 0u) << failure;
  const Ended ended = RunToEnd(processes, worker);
  EXPECT_EQ(ended.how, "exit status 127");
  EXPECT_NE(ended.err.find("cannot start the child process"), std::string::npos) << ended.err;
#endif
}

TEST(WorkerProcesses, WakeEndsAWaitAtOnce) {
  WorkerProcesses processes;
  processes.Wake();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(processes.Wait(30000).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
