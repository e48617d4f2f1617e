/*
 * Splits a listen address into host and port, writing the outputs only once the whole value has
 * passed.
 */
#include "serve/serve_options.h"

#include <algorithm>

bool ParseListenAddress(const std::string& value, std::string& host, int& port) {
  // The last colon separates the port: "[::1]:8470" gives "[::1]" and "8470".
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) return false;
  const std::string digits = value.substr(colon + 1);
  // Five digits at most keep std::stoi from overflowing; 99999 still fails the range check below.
  if (digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int number = std::stoi(digits);
  if (number > 65535) return false;
  const std::string address = value.substr(0, colon);
  // An IPv6 address is bracketed; a bare one has colons of its own.
  if (address.front() == '[' ? address.back() != ']' : address.find(':') != std::string::npos)
    return false;
  host = address;
  port = number;
  return true;
}
