// GBK through Windows' own code page 936 tables.
#include <windows.h>

#include "operations/gbk_text.h"

GbkConverter::GbkConverter() = default;
GbkConverter::~GbkConverter() = default;

std::string GbkConverter::Convert(std::string_view character) {
  wchar_t wide[4];
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, character.data(),
                                        static_cast<int>(character.size()), wide, 4);
  if (units <= 0) return {};
  char buffer[8];
  BOOL usedDefault = FALSE;
  // No best fit: a character the code page lacks must not turn into a look-alike.
  const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, units, buffer, sizeof buffer,
                                    nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return {};
  return std::string(buffer, static_cast<size_t>(n));
}
