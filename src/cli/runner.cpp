#include "cli/runner.h"

#include <algorithm>
#include <cstdint>

std::string EncodeResultRecord(const ResultFields& fields) {
  std::string text;
  for (const auto& [key, value] : fields) {
    text += key;
    text += '=';
    // A raw line break would end the field early, so it is written as a backslash and 'n', and a
    // backslash is doubled to stay distinct. Keys are not escaped and must hold neither '=' nor a
    // line break.
    for (char c : value) {
      if (c == '\\') {
        text += "\\\\";
      } else if (c == '\n') {
        text += "\\n";
      } else {
        text += c;
      }
    }
    text += '\n';
  }
  return text;
}

ResultFields DecodeResultRecord(const std::string& text) {
  ResultFields fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without its line end is still decoded.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Splits at the first '=', so a value may contain more of them; a line without one is skipped.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value;
    for (size_t i = eq + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        value += line[i] == 'n' ? '\n' : line[i];
      } else {
        value += line[i];
      }
    }
    fields.emplace_back(line.substr(0, eq), value);
  }
  return fields;
}

// With a duplicate key the first one wins.
std::optional<std::string> FindField(const ResultFields& fields, const std::string& key) {
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return std::nullopt;
}

std::string FieldValue(const ResultFields& fields, const std::string& key,
                       const std::string& fallback) {
  return FindField(fields, key).value_or(fallback);
}

std::vector<std::string> TakeLines(std::string& buffer, bool atEnd) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(buffer.substr(start, end - start));
  buffer.erase(0, start);
  if (atEnd && !buffer.empty()) {
    lines.push_back(std::move(buffer));
    buffer.clear();
  }
  return lines;
}

void ForwardLines(std::string& buffer, bool atEnd, const std::string& prefix, std::FILE* to) {
  for (const std::string& line : TakeLines(buffer, atEnd))
    std::fputs((prefix + line + "\n").c_str(), to);
  std::fflush(to);
}

// The highest status counts as the worst; no reports give 0.
int WorstStatus(const std::vector<ChildReport>& reports) {
  int worst = 0;
  for (const auto& r : reports) worst = std::max(worst, r.exitStatus);
  return worst;
}

namespace {

// Terminal columns taken by s: East Asian wide characters take two.
size_t DisplayWidth(const std::string& s) {
  size_t width = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    // The lead byte gives the length and the top bits. E4 B8 AD starts as 4, grows to 0x138, then
    // to 0x4E2D, which is in a wide range and takes two columns.
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1F;
    }
    // The bound on i + k keeps a character cut off at the end from reading past the string.
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    width += (cp >= 0x1100 && (cp <= 0x115F || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                               (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                               (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6)))
                 ? 2
                 : 1;
    i += len;
  }
  return width;
}

}  // namespace

std::string FormatTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) {
      // Rows may differ in length; a longer one adds columns.
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Pads to the widest cell plus two, which cannot go below zero as widths holds the maximum.
      // A row's last cell gets no padding, so lines do not end in added spaces.
      if (c + 1 < row.size()) line.append(widths[c] - DisplayWidth(row[c]) + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}
