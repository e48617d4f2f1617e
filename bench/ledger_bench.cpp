// Rolling-code allocation throughput of the ledger: 8 processes take ranges as fast as
// they can, on one SQLite file (the processes of a station) and on one PostgreSQL server
// (several stations), each flushing every commit to disk as in production. Printed as
// "figure | measured | goal | verdict" rows; there is no goal to meet, so the goal reads
// "reported" and the verdict "measured".
// Usage: bench_ledger [--quick]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/postgres_server.h"
#include "support/temp_dir.h"

namespace {

constexpr int kProcesses = 8;

// Each process takes `rounds` ranges of 100 codes: at the lowest free start (auto), or at
// a start of its own (fixed). Returns ranges per second over the whole run, or -1.
double Measure(const LedgerLocation& location, int rounds, bool autoStart) {
  {
    std::string error;
    if (!OpenLedger(location, &error)) {  // the schema exists before the clock starts
      std::fprintf(stderr, "bench_ledger: %s\n", error.c_str());
      return -1;
    }
  }
  int gate[2];
  if (pipe(gate) != 0) return -1;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      close(gate[1]);
      std::string error;
      auto ledger = OpenLedger(location, &error);
      if (!ledger) _exit(3);
      char c;
      (void)!read(gate[0], &c, 1);  // all start together
      const Taker taker = {p % 2 ? "south" : "north", "bench", "bench"};
      for (int i = 0; i < rounds; ++i) {
        const uint32_t start = autoStart ? 0 : static_cast<uint32_t>((p * rounds + i) * 100);
        const TakeOutcome got = ledger->TakeRanges(
            {{"prog-" + std::to_string(p), {start, 100u, 1u}, autoStart}}, taker, false);
        if (got.status != TakeOutcome::Status::kTaken) _exit(4);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  const auto started = std::chrono::steady_clock::now();
  close(gate[1]);
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return ok ? kProcesses * rounds / seconds : -1;
}

void Row(const std::string& figure, double rate) {
  char measured[64];
  if (rate < 0)
    std::snprintf(measured, sizeof measured, "failed");
  else
    std::snprintf(measured, sizeof measured, "%.0f ranges/s", rate);
  std::printf("| %s | %s | reported | %s |\n", figure.c_str(), measured,
              rate < 0 ? "FAILED" : "measured");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const int rounds = quick ? 50 : 250;
  const std::string shape = std::to_string(kProcesses) + " processes x " + std::to_string(rounds);
  bool failed = false;
  for (bool autoStart : {true, false}) {
    TempDir dir;
    LedgerLocation sqlite{LedgerLocation::Kind::kSqlite, dir.path() + "/ledger.db"};
    const double rate = Measure(sqlite, rounds, autoStart);
    Row(std::string("ledger allocation, SQLite file (") + dir.path().substr(0, 4) + "...), " +
            shape + (autoStart ? ", --rolling-auto" : ", fixed starts"),
        rate);
    failed = failed || rate < 0;
  }
  try {
    PostgresServer server(true);
    for (bool autoStart : {true, false}) {
      LedgerLocation pg{LedgerLocation::Kind::kPostgres, server.Uri()};
      // A fresh database each time, so both start from an empty ledger.
      const std::string db = autoStart ? "bench_auto" : "bench_fixed";
      std::string sql = "CREATE DATABASE " + db;
      PGconn* admin = PQconnectdb(server.Uri().c_str());
      PQclear(PQexec(admin, sql.c_str()));
      PQfinish(admin);
      pg.target = "postgresql:///" + db + "?host=" + server.folder() + "&user=qarvel";
      const double rate = Measure(pg, rounds, autoStart);
      Row("ledger allocation, PostgreSQL 15 (Unix socket, fsync on), " + shape +
              (autoStart ? ", --rolling-auto" : ", fixed starts"),
          rate);
      failed = failed || rate < 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ledger: PostgreSQL: %s\n", e.what());
    return 1;
  }
  return failed ? 1 : 0;
}
