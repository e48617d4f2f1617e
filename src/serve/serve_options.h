// What the server mode of qarvel-serve serves with, from the options of `qarvel serve`
// (parsed by cli/args as qarvel parses them).
#pragma once

#include <string>

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8470;
  std::string jobsFolder;  // the station's (its summary reads the jobs' ranges there)
  bool publicDashboard = false;
  std::string tokenFile;  // empty: <station folder>/serve-token
  std::string ledger;     // the --ledger value
  std::string station;    // --station; empty: the host name
};

// "ADDR:PORT" ("[::1]:8470" for IPv6), port 1..65535, or 0 for any free port.
bool ParseListenAddress(const std::string& value, std::string& host, int& port);
