/*
 * Keeps the token's life in one place: made from random bytes, stored as a line of hex, read back,
 * and compared with what a client gives. Loading ends in ReadToken even for a new file, so a fresh
 * token passes the same format check as an old one.
 */
#include "serve/serve_token.h"

#include <sodium.h>

#include "serve/serve_token_file.h"

namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kTokenDigits = 2 * kTokenBytes;

bool IsToken(std::string_view text) {
  if (text.size() != kTokenDigits) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string ReadToken(const std::string& path, std::string& token) {
  std::string text;
  if (std::string error = ReadTokenFile(path, text); !error.empty()) return error;
  // Strips the line end that CreateToken writes, or one left by an editor, before the exact length
  // check.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (!IsToken(text)) return "--token-file " + path + " holds no token (64 hex digits)";
  token = text;
  return {};
}

std::string CreateToken(const std::string& path, const std::string& stationFolder) {
  // A positive result means the library was already initialised, so only a negative one is a
  // failure.
  if (sodium_init() < 0) return "the random generator cannot be started";
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  // One more than the 64 digits, for the terminating zero sodium_bin2hex writes.
  char hex[kTokenDigits + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  std::string line = std::string(hex) + "\n";
  sodium_memzero(hex, sizeof hex);
  const std::string error = WriteNewTokenFile(path, stationFolder, line);
  sodium_memzero(line.data(), line.size());
  return error;
}

}  // namespace

std::string LoadOrCreateToken(const std::string& path, const std::string& stationFolder,
                              std::string& token) {
  if (!TokenFileExists(path)) {
    if (std::string error = CreateToken(path, stationFolder); !error.empty()) return error;
  }
  return ReadToken(path, token);
}

bool TokenMatches(std::string_view given, std::string_view token) {
  // An empty token matches nothing, not even an empty given; equal sizes keep sodium_memcmp within
  // both buffers.
  if (token.empty() || given.size() != token.size()) return false;
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}
