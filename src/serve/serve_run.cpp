/*
 * Runs the HTTP server on the calling thread while a second thread waits for an interrupt.
 * Settings are gathered first, then the token, then the bind, and a failure in either of the last
 * two returns 3 before the watcher exists.
 */
#include "serve/serve_run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/platform.h"
#include "cli/signals.h"
#include "ledger/ledger.h"
#include "serve/serve_token.h"
#include "serve/station_http.h"

std::string TokenFileOf(const ServeOptions& o) {
#ifdef _WIN32
  constexpr const char* kName = "\\serve-token";
#else
  constexpr const char* kName = "/serve-token";
#endif
  return o.tokenFile.empty() ? StationDirectory() + kName : o.tokenFile;
}

int RunServer(const ServeOptions& o, StationControl& station) {
  ServeConfig config;
  config.host = o.host;
  config.port = o.port;
  config.publicDashboard = o.publicDashboard;
  config.ledger = o.ledger;
  config.station = o.station.empty() ? HostName() : o.station;
  config.jobsFolder = o.jobsFolder;
#ifdef QP_VERSION
  config.version = QP_VERSION;
#endif
  // For a loopback address the token file is neither read nor created.
  if (!IsLoopbackAddress(o.host)) {
    if (const std::string error =
            LoadOrCreateToken(TokenFileOf(o), StationDirectory(), config.token);
        !error.empty()) {
      std::fprintf(stderr, "qarvel serve: %s\n", error.c_str());
      return 3;
    }
  }
  StationHttp http(station, config);
  if (const std::string error = http.Bind(); !error.empty()) {
    std::fprintf(stderr, "qarvel serve: %s\n", error.c_str());
    return 3;
  }
  // The port is asked from http after Bind, because a configured 0 means any free port.
  std::fprintf(stderr, "qarvel serve: listening on %s:%d%s\n", o.host.c_str(), http.Port(),
               http.TokenRequired() ? " (requests need the token)" : "");
  // The interrupt handlers (SIGINT, SIGTERM; on Windows the console's Ctrl-C) only note
  // the interrupt; this thread looks for it and turns it into a stop.
  std::mutex mutex;
  std::condition_variable served;
  bool done = false;
  // An interrupt does not notify served, so the 50 ms timeout is what finds it. Setting done ends
  // the wait when Serve returns by itself.
  std::thread watcher([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!done && !g_cliInterrupted.load()) served.wait_for(lock, std::chrono::milliseconds(50));
    // Released before Stop, so the main thread can lock the mutex and set done meanwhile.
    lock.unlock();
    http.Stop();
  });
  http.Serve();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  served.notify_all();
  // The watcher uses http and these locals by reference, so it must end before they are destroyed.
  watcher.join();
  return 0;
}
