#include "cli/json_reader.h"

namespace {

// Deeper nesting than any job file has is refused rather than followed.
constexpr int kMaxDepth = 32;

class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}

  bool Document(JsonNode& v) {
    if (!Value(v, 0)) return false;
    Space();
    if (i_ != s_.size()) return Fail("text after the value");
    return true;
  }
  std::string error() const { return "at byte " + std::to_string(i_) + ": " + error_; }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool Literal(const char* word) {
    const std::string w = word;
    if (s_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  bool Hex4(unsigned& out) {
    if (i_ + 4 > s_.size()) return Fail("a \\u escape needs 4 hex digits");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
      else return Fail("a \\u escape needs 4 hex digits");
    }
    return true;
  }
  static void Utf8(unsigned cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool String(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return Fail("a string was expected");
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) return Fail("a control character inside a string");
      if (c != '\\') {
        out += s_[i_++];
        continue;
      }
      if (++i_ >= s_.size()) break;
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {  // a surrogate pair: one code point
            unsigned low = 0;
            if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return Fail("a lone surrogate in a \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return Fail("a lone surrogate in a \\u escape");
          }
          Utf8(cp, out);
          break;
        }
        default:
          return Fail("an unknown escape in a string");
      }
    }
    if (i_ >= s_.size()) return Fail("a string without its closing quote");
    ++i_;
    return true;
  }
  bool Value(JsonNode& v, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    Space();
    if (i_ >= s_.size()) return Fail("a value was expected");
    const char c = s_[i_];
    if (c == '{') {
      v.kind = JsonNode::Kind::kObject;
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        Space();
        std::string key;
        if (!String(key)) return false;
        Space();
        if (i_ >= s_.size() || s_[i_++] != ':') return Fail("':' was expected");
        JsonNode member;
        if (!Value(member, depth + 1)) return false;
        if (!v.members.emplace(key, std::move(member)).second) return Fail("a key given twice");
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        return Fail("',' or '}' was expected");
      }
    }
    if (c == '[') {
      v.kind = JsonNode::Kind::kArray;
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        JsonNode item;
        if (!Value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
        Space();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        return Fail("',' or ']' was expected");
      }
    }
    if (c == '"') {
      v.kind = JsonNode::Kind::kString;
      return String(v.text);
    }
    if (Literal("true")) return v.kind = JsonNode::Kind::kBool, v.boolean = true, true;
    if (Literal("false")) return v.kind = JsonNode::Kind::kBool, v.boolean = false, true;
    if (Literal("null")) return v.kind = JsonNode::Kind::kNull, true;
    const size_t start = i_;
    if (s_[i_] == '-') ++i_;
    while (i_ < s_.size() && std::string("0123456789.eE+-").find(s_[i_]) != std::string::npos) ++i_;
    if (i_ == start || (i_ == start + 1 && s_[start] == '-')) return Fail("a value was expected");
    v.kind = JsonNode::Kind::kNumber;
    v.text = s_.substr(start, i_ - start);
    return true;
  }

  const std::string& s_;
  size_t i_ = 0;
  std::string error_;
};

}  // namespace

const JsonNode* JsonNode::Find(const std::string& key) const {
  if (kind != Kind::kObject) return nullptr;
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

std::optional<JsonNode> ParseJson(const std::string& text, std::string* error) {
  Reader reader(text);
  JsonNode v;
  if (!reader.Document(v)) {
    if (error) *error = reader.error();
    return std::nullopt;
  }
  return v;
}
