// The system's texts in both languages, and the language they are shown in.
//
// The logic writes every text in its Chinese form, byte for byte as the dialog has always
// shown it. The few places where a text leaves the program (the information window and
// the checksum label, message boxes and confirmations, dialog captions, the command line's
// JSON) pass it through TranslateSystemText, which finds it in one catalogue keyed by the
// Chinese text and gives the text of the current language together with a stable id that
// scripts can key on. A text not in the catalogue passes unchanged.
//
// A catalogue text may hold "{}" for a value that is composed into it (the digits after
// "校验和：", a file name): the value is carried over into the other language as it is.
// Line ends ("\r\n") at the end of a text are not part of the lookup and are kept as given,
// so the log line and the message box form of one message share their entry.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class Language {
  kChinese,
  kEnglish,
};

// The language texts are shown in. Chinese until a front-end sets it at start-up, so that
// tests and tools see the documented texts whatever the locale of the machine.
Language CurrentLanguage();
void SetLanguage(Language language);

// The language the locale variables ask for: LANGUAGE, LC_ALL, LC_MESSAGES and LANG in
// that order (nullptr for an unset one); the first that is set and not empty decides
// (LANGUAGE is a colon-separated list: its first entry). A value starting with "en" gives
// English; anything else, and no value at all ("C", "POSIX", "zh_CN.UTF-8"), Chinese.
Language LanguageFromLocale(const char* language, const char* lcAll, const char* lcMessages,
                            const char* lang);
// The language of a Windows display language id (LANGID): English for the English ones,
// Chinese for every other, as for the locale variables.
Language LanguageFromUiLanguageId(unsigned languageId);
// The same, from this process's environment; on Windows, where the locale variables are
// seldom set, the user's display language decides when none of them is
// (system_language_posix.cpp, system_language_win32.cpp).
Language SystemLanguage();
// The value of --lang: "zh" or "en"; nullopt for anything else.
std::optional<Language> ParseLanguageName(std::string_view name);

struct TextEntry {
  std::string_view id;  // stable across releases and languages, e.g. "online_program_ok"
  std::string_view zh;  // the documented text; "{}" for a composed value
  std::string_view en;  // the same for an English-speaking operator; "{}" in the same order
};

// Every entry, in no particular order.
std::span<const TextEntry> TextCatalogue();

struct TranslatedText {
  std::string_view id;  // empty when the text is not in the catalogue
  std::string text;
};

// The system text zh in the given language (the current one when not given). Any thread.
TranslatedText TranslateSystemText(std::string_view zh, Language language);
TranslatedText TranslateSystemText(std::string_view zh);
// Only the text, in the current language; the Chinese text is returned without a lookup.
std::string ShownText(std::string_view zh);

// The id of a text as shown in either language ("" when it is not in the catalogue), and
// the same for a line of the information window, which may start with its time stamp.
std::string_view MessageIdOf(std::string_view shown);
std::string_view MessageIdOfLogLine(std::string_view line);
