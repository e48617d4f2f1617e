// Writing a whole file so that a reader finds the old contents or the new, never a part:
// the bytes go to a fresh file beside it, reach the disk, and then take its name.
#pragma once

#include <string>
#include <string_view>

// path and the returned error in UTF-8; empty error on success. The platform files
// (atomic_file_posix.cpp, atomic_file_win32.cpp) do it with their own calls.
std::string WriteFileAtomically(const std::string& path, std::string_view bytes);
