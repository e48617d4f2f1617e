/*
 * Turns one colon-separated fault option into a SimFault, or into a reason for refusing it. The
 * text is split into fields, the first field selects a row of a table, and that row fixes the
 * fault kind and how many fields it may have. The request count is read next, then the units and
 * the field whose meaning depends on the kind. Everything is gathered in a local result, so a
 * refused option leaves the caller's fault untouched and sets only the error text.
 */
#include "sim/sim_faults.h"

#include <charconv>
#include <vector>

namespace {

// Keeps empty fields, so "drop:" gives "drop" and "", and even empty text gives one part; the
// caller may therefore read parts[0] unchecked.
std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    // For the last field colon is npos, and the oversized count makes substr stop at the end of
    // the text.
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

// The whole text must be digits of the base: "12x" fails because ptr stops before end, and a sign,
// space or "0x" prefix fails too. *value may be overwritten even on failure: "300" with max 255
// stores 300 and returns false.
bool ParseNumber(const std::string& text, int base, uint32_t max, uint32_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value, base);
  return ec == std::errc() && ptr == end && *value <= max;
}

}  // namespace

bool ParseFaultOption(const std::string& text, SimFault* fault, std::string* error) {
  const std::vector<std::string> parts = SplitColons(text);
  const std::string& name = parts[0];
  struct Form {
    const char* name;
    SimFault::Kind kind;
    size_t minParts;
    size_t maxParts;
  };
  // The field limits count the name itself, so "status:3:5:10" has the four parts its row allows.
  static const Form kForms[] = {
      {"status", SimFault::Kind::kStatus, 2, 4},
      {"drop", SimFault::Kind::kDrop, 2, 2},
      {"corrupt-fcs", SimFault::Kind::kCorruptFcs, 2, 2},
      {"stray", SimFault::Kind::kStrayByte, 2, 3},
      {"stall-erase", SimFault::Kind::kStallErase, 3, 3},
      {"unplug", SimFault::Kind::kUnplug, 2, 2},
      {"dup", SimFault::Kind::kDuplicate, 2, 3},
      {"late", SimFault::Kind::kLate, 3, 3},
      {"slow-erase", SimFault::Kind::kSlowErase, 3, 3},
      {"corrupt-store", SimFault::Kind::kCorruptStore, 2, 2},
      {"early-ack", SimFault::Kind::kEarlyAck, 2, 2},
      {"no-payload", SimFault::Kind::kNoPayload, 2, 2},
      {"chatter", SimFault::Kind::kChatter, 3, 3},
  };
  const Form* form = nullptr;
  for (const Form& f : kForms) {
    if (name == f.name) form = &f;
  }
  if (form == nullptr) {
    *error = "unknown fault \"" + name + "\"";
    return false;
  }
  if (parts.size() < form->minParts || parts.size() > form->maxParts) {
    *error = "wrong number of fields in fault \"" + text + "\"";
    return false;
  }
  SimFault result;
  result.kind = form->kind;
  // The wildcard is stored as 0, which is why a typed 0 is refused below. For unplug, "*" falls
  // through to the number parser and fails there.
  if (parts[1] == "*" && form->kind != SimFault::Kind::kUnplug) {
    result.message = SimFault::kEveryMessage;
  } else if (!ParseNumber(parts[1], 10, UINT32_MAX, &result.message) || result.message == 0) {
    *error = "request count must be a number from 1 in fault \"" + text + "\"";
    return false;
  }
  uint32_t value = 0;
  // Only the status row admits four parts, so the kind needs no check here.
  if (parts.size() == 4) {
    if (!ParseNumber(parts[3], 10, 255, &value)) {
      *error = "units must be 0..255 in fault \"" + text + "\"";
      return false;
    }
    result.units = value;
    result.hasUnits = true;
  }
  // With two fields the defaults in SimFault stand, such as stray byte A5.
  if (parts.size() >= 3) {
    switch (form->kind) {
      case SimFault::Kind::kStatus:
        if (!ParseNumber(parts[2], 10, 255, &value) || value == 0) {
          *error = "status must be 1..255 in fault \"" + text + "\"";
          return false;
        }
        result.status = static_cast<uint8_t>(value);
        break;
      case SimFault::Kind::kStrayByte:
        if (!ParseNumber(parts[2], 16, 0xFF, &value) || value == 0x7E) {
          *error = "stray byte must be hex 00..FF other than 7E in fault \"" + text + "\"";
          return false;
        }
        result.strayByte = static_cast<uint8_t>(value);
        break;
      case SimFault::Kind::kStallErase:
        if (!ParseNumber(parts[2], 10, 255, &value)) {
          *error = "units must be 0..255 in fault \"" + text + "\"";
          return false;
        }
        result.units = value;
        break;
      case SimFault::Kind::kDuplicate:
        if (!ParseNumber(parts[2], 10, 1000000, &value)) {
          *error = "microseconds must be 0..1000000 in fault \"" + text + "\"";
          return false;
        }
        result.delayMicros = value;
        break;
      case SimFault::Kind::kLate:
      case SimFault::Kind::kSlowErase:
      case SimFault::Kind::kChatter:
        // Up to an hour: longer is no fault a test could wait for.
        if (!ParseNumber(parts[2], 10, 3600000, &value) ||
            (form->kind != SimFault::Kind::kLate && value == 0)) {
          *error = "milliseconds must be " +
                   std::string(form->kind == SimFault::Kind::kLate ? "0" : "1") +
                   "..3600000 in fault \"" + text + "\"";
          return false;
        }
        if (form->kind == SimFault::Kind::kLate) {
          // The largest value, 3600000 ms, becomes 3600000000, which still fits in 32 bits.
          result.delayMicros = value * 1000;
        } else {
          result.intervalMicros = value * 1000;
        }
        break;
      default:
        break;
    }
  }
  *fault = result;
  return true;
}
