/*
 * Only gathers the locale variables; LanguageFromLocale decides their precedence.
 */
#include <cstdlib>

#include "core/texts.h"

Language SystemLanguage() {
  return LanguageFromLocale(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                            std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}
