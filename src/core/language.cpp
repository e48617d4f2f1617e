// Choosing the language texts are shown in (the catalogue itself is texts.cpp).
#include <atomic>

#include "core/texts.h"

namespace {

std::atomic<Language> g_language{Language::kChinese};

}  // namespace

Language CurrentLanguage() {
  return g_language.load(std::memory_order_relaxed);
}

void SetLanguage(Language language) {
  g_language.store(language, std::memory_order_relaxed);
}

Language LanguageFromLocale(const char* language, const char* lcAll, const char* lcMessages,
                            const char* lang) {
  const char* const variables[] = {language, lcAll, lcMessages, lang};
  for (const char* variable : variables) {
    std::string_view value = variable == nullptr ? std::string_view() : variable;
    if (variable == language) {
      // A list such as "en_GB:en": its first entry that names something.
      while (value.starts_with(':')) value.remove_prefix(1);
      value = value.substr(0, value.find(':'));
    }
    if (value.empty()) continue;
    return value.starts_with("en") ? Language::kEnglish : Language::kChinese;
  }
  return Language::kChinese;
}

Language LanguageFromUiLanguageId(unsigned languageId) {
  constexpr unsigned kPrimaryMask = 0x3FF, kEnglish = 0x09;  // PRIMARYLANGID, LANG_ENGLISH
  return (languageId & kPrimaryMask) == kEnglish ? Language::kEnglish : Language::kChinese;
}

std::optional<Language> ParseLanguageName(std::string_view name) {
  if (name == "zh") return Language::kChinese;
  if (name == "en") return Language::kEnglish;
  return std::nullopt;
}
