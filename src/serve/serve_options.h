// The command line of qarvel-serve's server mode, as `qarvel serve` hands it on:
// --qarvel PATH, --listen ADDR:PORT, --jobs DIR, --public-dashboard, --token-file PATH and
// the global options the station passes to its workers.
#pragma once

#include <string>
#include <vector>

struct ServeOptions {
  std::string qarvel;  // the qarvel program that started the server
  std::string host = "127.0.0.1";
  int port = 8470;
  std::string jobsFolder;  // empty: <station folder>/jobs
  bool publicDashboard = false;
  std::string tokenFile;  // empty: <station folder>/serve-token
  // For the workers, as given: --ledger, --station, --operator, --lot, --lang,
  // --simulate-usb-timing, --device, --all.
  std::vector<std::string> globals;
  std::vector<std::string> devices;  // the --device values
  bool allDevices = false;
  std::string ledger;
  std::string station;
  std::string language;
};

// The options, or an error naming the argument at fault.
std::string ParseServeOptions(const std::vector<std::string>& args, ServeOptions& out);

// "ADDR:PORT" ("[::1]:8470" for IPv6), port 1..65535, or 0 for any free port.
bool ParseListenAddress(const std::string& value, std::string& host, int& port);
