/*
 * Turns request bodies into checked data or a ready refusal. Both public functions parse through
 * ObjectOf, which fills the refusal for text that is not JSON or not an object. Checks run in a
 * fixed order and the first failure answers, so a body with several mistakes reports one of them.
 */
#include "serve/run_request.h"

#include <algorithm>

#include "cli/json_reader.h"
#include "station/station_control.h"

namespace {

// On nullopt the refusal is already filled, so callers return without touching it.
std::optional<JsonNode> ObjectOf(const std::string& body, ApiReply& refusal) {
  std::string error;
  std::optional<JsonNode> root = ParseJson(body, &error);
  if (!root) {
    refusal = ErrorReply(400, "the body is not JSON: " + error, "bad_json");
    return std::nullopt;
  }
  if (root->kind != JsonNode::Kind::kObject) {
    refusal = ErrorReply(400, "the body must be a JSON object", "wrong_type");
    return std::nullopt;
  }
  return root;
}

}  // namespace

std::optional<RunRequest> ParseRunRequest(const std::string& body, ApiReply& refusal) {
  std::optional<JsonNode> root = ObjectOf(body, refusal);
  if (!root) return std::nullopt;
  // Unknown keys are looked for before missing ones, so a misspelt "jobs" is reported by its name
  // and not as a missing "job".
  for (const auto& [key, value] : root->members) {
    if (key != "job" && key != "programmers" && key != "all") {
      refusal = ErrorReply(400, "unknown field \"" + key + "\"", "unknown_field");
      return std::nullopt;
    }
  }
  RunRequest out;
  const JsonNode* job = root->Find("job");
  if (!job) {
    refusal = ErrorReply(400, "\"job\" is missing", "missing_field");
    return std::nullopt;
  }
  if (job->kind != JsonNode::Kind::kString) {
    refusal = ErrorReply(400, "\"job\" must be a string", "wrong_type");
    return std::nullopt;
  }
  out.job = job->text;
  if (const JsonNode* all = root->Find("all")) {
    if (all->kind != JsonNode::Kind::kBool) {
      refusal = ErrorReply(400, "\"all\" must be true or false", "wrong_type");
      return std::nullopt;
    }
    out.all = all->boolean;
  }
  const JsonNode* programmers = root->Find("programmers");
  if (programmers) {
    if (programmers->kind != JsonNode::Kind::kArray) {
      refusal = ErrorReply(400, "\"programmers\" must be an array of serials", "wrong_type");
      return std::nullopt;
    }
    for (const JsonNode& item : programmers->items) {
      if (item.kind != JsonNode::Kind::kString || item.text.empty()) {
        refusal = ErrorReply(400, "\"programmers\" must be an array of serials", "wrong_type");
        return std::nullopt;
      }
      // A serial given twice refuses the whole request instead of being dropped silently.
      if (std::find(out.programmers.begin(), out.programmers.end(), item.text) !=
          out.programmers.end()) {
        refusal =
            ErrorReply(400, "programmer " + item.text + " is named twice", "duplicate_programmer");
        return std::nullopt;
      }
      out.programmers.push_back(item.text);
    }
  }
  // Exactly one choice must be made. With "all" true and serials given both sides are true, and
  // with neither both are false, so equality refuses both cases. An empty "programmers" array
  // beside "all": true passes that test and is caught by the second part; "all": false beside
  // serials is accepted.
  if (out.all == !out.programmers.empty() || (programmers && out.programmers.empty())) {
    refusal =
        ErrorReply(400, "give either \"programmers\" (serials) or \"all\": true", "missing_field");
    return std::nullopt;
  }
  // Comes last, so errors in the body's form answer 400 before the name can answer 404.
  if (!IsJobName(out.job)) {
    refusal = ErrorReply(404, "no job \"" + out.job + "\" in the jobs folder", "unknown_job");
    return std::nullopt;
  }
  return out;
}

// Whitespace alone counts as empty and is accepted before the JSON parser, which would otherwise
// have to judge it.
bool IsEmptyBody(const std::string& body, ApiReply& refusal) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  std::optional<JsonNode> root = ObjectOf(body, refusal);
  if (!root) return false;
  if (!root->members.empty()) {
    refusal =
        ErrorReply(400, "unknown field \"" + root->members.begin()->first + "\"", "unknown_field");
    return false;
  }
  return true;
}
