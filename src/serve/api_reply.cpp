/*
 * Builds the HTTP replies and JSON texts that routes answer with. ErrorReply gives an error its
 * shape, and RefusalReply picks the status, text and stable id for a station's refusal and hands
 * them to it.
 */
#include "serve/api_reply.h"

#include "cli/json_writer.h"

ApiReply ErrorReply(int status, std::string_view error, std::string_view errorId) {
  return {status, JsonObject().Add("error", error).Add("error_id", errorId).str()};
}

ApiReply JsonReply(std::string body, int status) {
  return {status, std::move(body)};
}

ApiReply RefusalReply(const ControlOutcome& outcome) {
  // The outcome's own detail wins; the fallback stands in only when detail is empty.
  auto detailOr = [&](const std::string& fallback) {
    return outcome.detail.empty() ? fallback : outcome.detail;
  };
  switch (outcome.refusal) {
    case ControlRefusal::kUnknownProgrammer:
      return ErrorReply(404, detailOr("no programmer " + outcome.serial + " at this station"),
                        "unknown_programmer");
    case ControlRefusal::kUnknownJob:
      return ErrorReply(404, detailOr("no such job in the jobs folder"), "unknown_job");
    case ControlRefusal::kJobCannotRun:
      return ErrorReply(422, detailOr("the job cannot run"), "job_cannot_run");
    case ControlRefusal::kBusy:
      return ErrorReply(409, detailOr("programmer " + outcome.serial + " is busy"), "busy");
    case ControlRefusal::kNotRunning:
      return ErrorReply(409, detailOr("no chip is running on programmer " + outcome.serial),
                        "not_running");
    // Not a refusal, so it leaves the switch and ends in the 500 below, as a value outside the
    // enum would.
    case ControlRefusal::kNone:
      break;
  }
  return ErrorReply(500, "the station gave no answer", "internal");
}

std::string JsonArray(const std::vector<std::string>& values) {
  std::string out = "[";
  // The comma goes before each element but the first: "1" and "2" give [1,2], and no values give
  // [].
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

std::string JobJson(const JobEntry& j) {
  return JsonObject()
      .Add("name", j.name)
      .Add("operation", j.operation)
      .Add("model", j.model)
      .Add("lot", j.lot)
      .Add("digest", j.digest)
      .Add("rolling_codes", j.rollingCodes)
      .Add("problem", j.problem)
      .str();
}
