#include "station/station_control.h"

#include "cli/json_writer.h"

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
