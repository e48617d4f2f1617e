/*
 * Checks job names by their text alone, without touching the file system, and writes a
 * programmer's state as one JSON object.
 */
#include "station/station_control.h"

#include "cli/json_writer.h"

bool IsJobName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  if (name.find_first_of("/\\") != std::string::npos) return false;
  // A C path call stops at the first NUL: "a.txt", NUL, ".qjob" would pass the ending test below
  // yet open "a.txt".
  if (name.find('\0') != std::string::npos) return false;
  const auto endsWith = [&](const std::string& end) {
    return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  return endsWith(".qjob") || endsWith(".json");
}

std::string ProgrammerStateJson(const ProgrammerState& s) {
  return JsonObject()
      .Add("serial", s.serial)
      .Add("path", s.path)
      .Add("state", s.state)
      .Add("job", s.job)
      .Add("percent", s.percent)
      .Add("chips", s.chips)
      .Add("succeeded", s.succeeded)
      .Add("last_result", s.lastResult)
      .Add("last_error", s.lastError)
      .str();
}
