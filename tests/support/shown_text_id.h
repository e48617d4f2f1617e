// For tests that look at a toolkit's widgets: which catalogue text a shown text is, in
// either language ("" for none). The program itself never needs this: its texts travel
// with their ids.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/texts.h"

namespace shown_text_id_detail {

// The literal pieces of a catalogue text around its %1 ... %9.
inline std::vector<std::string_view> Pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') {
      pieces.push_back(text.substr(from, i - from));
      from = i + 2;
      ++i;
    }
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// Whether shown is the catalogue text with its placeholders filled by anything.
inline bool Matches(std::string_view pattern, std::string_view shown) {
  const std::vector<std::string_view> pieces = Pieces(pattern);
  if (pieces.size() == 1) return pattern == shown;
  if (!shown.starts_with(pieces.front())) return false;
  size_t at = pieces.front().size();
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    const size_t found = shown.find(pieces[i], at);
    if (found == std::string_view::npos) return false;
    at = found + pieces[i].size();
  }
  return shown.size() - at >= pieces.back().size() && shown.ends_with(pieces.back());
}

}  // namespace shown_text_id_detail

// Whole texts are tried before composed ones, so that the caption "校验和:0" is not taken
// for a composed text.
inline std::string_view IdOfShownText(std::string_view shown) {
  for (const bool composed : {false, true}) {
    for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
      for (const Language language : {Language::kChinese, Language::kEnglish}) {
        const std::string_view text = CatalogueText(static_cast<Msg>(i), language);
        if ((shown_text_id_detail::Pieces(text).size() > 1) != composed) continue;
        if (shown_text_id_detail::Matches(text, shown)) return MessageId(static_cast<Msg>(i));
      }
    }
  }
  return {};
}

// The same for a line of the information window after its time stamp ("%Y-%m-%d %H:%M:%S",
// and in English a space).
inline std::string_view IdOfShownLogLine(std::string_view line) {
  constexpr size_t kStamp = 19;
  if (line.size() < kStamp) return {};
  std::string_view text = line.substr(kStamp);
  const std::string_view id = IdOfShownText(text);
  if (id.empty() && text.starts_with(' ')) return IdOfShownText(text.substr(1));
  return id;
}
