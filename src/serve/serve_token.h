// The station server's token: 32 random bytes as 64 hex digits in a file of the station
// folder, readable by the station's group only. A client shows it in its Authorization
// header; it is never taken from a URL and never logged.
#pragma once

#include <string>
#include <string_view>

// Reads the token from path, creating the file with a new token when it is missing (mode
// 0640, the group of the station folder). Empty string on success, else why not (the
// token itself is never part of it).
std::string LoadOrCreateToken(const std::string& path, const std::string& stationFolder,
                              std::string& token);

// Whether given is the token, in a time that does not depend on where they differ.
bool TokenMatches(std::string_view given, std::string_view token);
