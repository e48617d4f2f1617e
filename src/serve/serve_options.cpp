#include "serve/serve_options.h"

#include <algorithm>
#include <array>

namespace {

// Globals with a value, handed on to the workers as they were given.
constexpr std::array<const char*, 5> kGlobalsWithValue = {"--ledger", "--station", "--operator",
                                                          "--lot", "--lang"};

}  // namespace

bool ParseListenAddress(const std::string& value, std::string& host, int& port) {
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) return false;
  const std::string digits = value.substr(colon + 1);
  if (digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int number = std::stoi(digits);
  if (number > 65535) return false;
  std::string address = value.substr(0, colon);
  // An IPv6 address is bracketed; a bare one has colons of its own.
  if (address.front() == '[' ? address.back() != ']' : address.find(':') != std::string::npos)
    return false;
  host = address;
  port = number;
  return true;
}

std::string ParseServeOptions(const std::vector<std::string>& args, ServeOptions& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return a + " needs a value";
      into = args[++i];
      return std::string();
    };
    std::string error;
    if (a == "serve" || a == "--json" || a == "--quiet" || a == "-v" || a == "--verbose") {
      // qarvel's command word, and output options the server has no use for: its workers
      // always report JSON lines to it.
    } else if (a == "--qarvel") {
      error = value(out.qarvel);
    } else if (a == "--listen") {
      std::string listen;
      error = value(listen);
      if (error.empty() && !ParseListenAddress(listen, out.host, out.port))
        error = "--listen takes ADDR:PORT (127.0.0.1:8470, [::1]:8470), got '" + listen + "'";
    } else if (a == "--jobs") {
      error = value(out.jobsFolder);
    } else if (a == "--token-file") {
      error = value(out.tokenFile);
    } else if (a == "--public-dashboard") {
      out.publicDashboard = true;
    } else if (a == "--simulate-usb-timing") {
      out.globals.push_back(a);
    } else if (a == "--all") {
      out.allDevices = true;
    } else if (a == "--device") {
      std::string device;
      error = value(device);
      out.devices.push_back(device);
    } else if (std::find_if(kGlobalsWithValue.begin(), kGlobalsWithValue.end(),
                            [&](const char* g) { return a == g; }) != kGlobalsWithValue.end()) {
      std::string v;
      error = value(v);
      out.globals.insert(out.globals.end(), {a, v});
      if (a == "--ledger") out.ledger = v;
      if (a == "--station") out.station = v;
      if (a == "--lang") out.language = v;
    } else {
      error = "unknown option '" + a + "'";
    }
    if (!error.empty()) return error;
  }
  if (out.allDevices && !out.devices.empty()) return "--all and --device exclude each other";
  if (!out.language.empty() && out.language != "zh" && out.language != "en")
    return "--lang takes zh or en, got '" + out.language + "'";
  return {};
}
