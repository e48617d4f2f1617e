// A small JSON reader for the files qarvel reads back (job files): objects, arrays,
// strings (UTF-8, escapes decoded), numbers (kept as their text), true, false, null.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct JsonNode {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's value, a number's digits
  std::vector<JsonNode> items;
  std::map<std::string, JsonNode> members;

  // The member of that name; nullptr when this is no object or has none.
  const JsonNode* Find(const std::string& key) const;
};

// The value of the whole text, or nullopt with where and why it is not JSON.
std::optional<JsonNode> ParseJson(const std::string& text, std::string* error);
