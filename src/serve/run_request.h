// The body of POST /api/v1/runs, checked before anything reaches the station: a JSON
// object with "job" (a file name of the jobs folder) and either "programmers" (serials) or
// "all": true, and nothing else.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serve/api_reply.h"

struct RunRequest {
  std::string job;
  std::vector<std::string> programmers;  // empty with all
  bool all = false;
};

// The request, or nullopt with the refusal to answer.
std::optional<RunRequest> ParseRunRequest(const std::string& body, ApiReply& refusal);

// An empty body or an empty object: what a request without parameters may carry.
bool IsEmptyBody(const std::string& body, ApiReply& refusal);
