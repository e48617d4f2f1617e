/*
 * Lets the locale variables decide when at least one is set and not empty, and otherwise takes the
 * user's Windows display language.
 */
#include <windows.h>

#include <cstdlib>

#include "core/texts.h"

Language SystemLanguage() {
  const char* language = std::getenv("LANGUAGE");
  const char* lcAll = std::getenv("LC_ALL");
  const char* lcMessages = std::getenv("LC_MESSAGES");
  const char* lang = std::getenv("LANG");
  for (const char* variable : {language, lcAll, lcMessages, lang}) {
    // Without this test, LanguageFromLocale would answer Chinese for unset variables.
    if (variable != nullptr && *variable != '\0')
      return LanguageFromLocale(language, lcAll, lcMessages, lang);
  }
  return LanguageFromUiLanguageId(GetUserDefaultUILanguage());
}
