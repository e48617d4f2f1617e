#include "serve/serve_run.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "cli/platform.h"
#include "cli/signals.h"
#include "ledger/ledger.h"
#include "serve/serve_token.h"
#include "serve/station_http.h"

std::string TokenFileOf(const ServeOptions& o) {
  return o.tokenFile.empty() ? StationDirectory() + "/serve-token" : o.tokenFile;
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
  std::fprintf(stderr, "qarvel serve: listening on %s:%d%s\n", o.host.c_str(), http.Port(),
               http.TokenRequired() ? " (requests need the token)" : "");
  // The signal handlers only note the signal; this thread turns it into a stop.
  int quit[2];
  if (::pipe(quit) != 0) return 3;
  std::thread watcher([&] {
    pollfd fds[2] = {{InterruptFd(), POLLIN, 0}, {quit[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    http.Stop();
  });
  http.Serve();
  const char byte = 'q';
  (void)!::write(quit[1], &byte, 1);
  watcher.join();
  ::close(quit[0]);
  ::close(quit[1]);
  return 0;
}
