// What a route answers: a status, a body and its type. Refusals travel as this data, with
// a short English text for people and a stable id for programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "station/station_control.h"

struct ApiReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

// {"error":"<text>","error_id":"<id>"} with its status.
ApiReply ErrorReply(int status, std::string_view error, std::string_view errorId);
// A JSON object with status 200 (or the one given).
ApiReply JsonReply(std::string body, int status = 200);

// The refusal of a start or an abort as its status and error body.
ApiReply RefusalReply(const ControlOutcome& outcome);

// "[a,b,...]" of values that are JSON already.
std::string JsonArray(const std::vector<std::string>& values);
std::string JobJson(const JobEntry& j);
