// One JSON object per line, for --json output: a small builder that escapes strings so that
// every line is valid JSON whatever bytes a file name or a device string holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// s as a JSON string literal, quotes included. Control characters are escaped; bytes that
// are not valid UTF-8 become U+FFFD, so the output is always valid UTF-8.
std::string JsonQuote(std::string_view s);

class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view value);
  JsonObject& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  JsonObject& Add(std::string_view key, const std::string& value) {
    return Add(key, std::string_view(value));
  }
  JsonObject& Add(std::string_view key, int64_t value);
  JsonObject& Add(std::string_view key, int value) { return Add(key, int64_t{value}); }
  JsonObject& Add(std::string_view key, double value);
  JsonObject& Add(std::string_view key, bool value);
  JsonObject& AddNull(std::string_view key);
  JsonObject& Add(std::string_view key, const JsonObject& nested);
  // json: a value composed already (an array of objects, say), added as it is.
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  // Appends the fields of other behind this object's fields.
  JsonObject& Append(const JsonObject& other);

  bool empty() const { return body_.empty(); }
  // The object, "{...}", on one line without a line end.
  std::string str() const { return "{" + body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};
