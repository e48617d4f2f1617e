// The token file's reading and making, the system's part of serve_token.cpp
// (serve_token_posix.cpp: mode 0640 and the station folder's group;
// serve_token_win32.cpp: an access list of its own, as the station folder's files grant).
#pragma once

#include <string>

// Reads at most about 4 KiB of path into text. Empty string on success, else why not; a
// file every account of the computer may read is refused.
std::string ReadTokenFile(const std::string& path, std::string& text);

// Makes path holding line, readable by its owner and the station's users only. Empty
// string on success, and when another server made the file first (theirs is read).
std::string WriteNewTokenFile(const std::string& path, const std::string& stationFolder,
                              const std::string& line);

// Whether path exists.
bool TokenFileExists(const std::string& path);
