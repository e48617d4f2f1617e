// The station server's HTTP front: the API v1 routes over a StationControl and the
// ledger, the token rule, the event stream and the dashboard page.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "station/station_control.h"

struct ServeConfig {
  std::string host = "127.0.0.1";  // the listen address
  int port = 8470;                 // 0: any free port (Port() tells which)
  bool publicDashboard = false;    // GET needs no token even off loopback
  std::string token;               // required off loopback; empty there: every request refused
  std::string ledger;              // the --ledger value
  std::string station;             // the station's name
  std::string jobsFolder;
  std::string version;
  std::chrono::milliseconds keepAlive{15000};
  // Threads answering requests; each open event stream holds one, and at most half of
  // them may be streams, so the API always has threads of its own.
  int threads = 32;
  std::function<std::time_t()> now;  // the clock of the summary; empty: the system's
};

// Whether the address is the machine's own (127.0.0.0/8, ::1, localhost).
bool IsLoopbackAddress(const std::string& host);

class StationHttp {
 public:
  StationHttp(StationControl& station, ServeConfig config);
  ~StationHttp();
  StationHttp(const StationHttp&) = delete;
  StationHttp& operator=(const StationHttp&) = delete;

  bool TokenRequired() const;
  // Binds the listen address; empty string on success, else why not.
  std::string Bind();
  int Port() const;
  // Answers requests until Stop; call after Bind.
  void Serve();
  // Ends the event streams and the server; any thread, also a signal's watcher.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
