/*
 * Finds or creates the record folder under the user's local application data.
 */
#include <cstdlib>
#include <system_error>

#include "operations/line_state.h"

std::optional<std::filesystem::path> LineStateFolder() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0') return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(local) / L"qarvel";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Decides alone, since create_directories returns false for an existing folder too.
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}
