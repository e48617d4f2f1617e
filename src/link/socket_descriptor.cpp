/*
 * Writes the descriptor packet from the serial as given and, when parsing one, keeps apart whether
 * it is a descriptor and whether its serial is usable.
 */
#include "link/socket_descriptor.h"

#include "link/hid_access.h"

namespace {

constexpr std::string_view kDescriptorWord = "descriptor ";
constexpr std::string_view kSerialPrefix = "descriptor serial=";
static_assert(kSerialPrefix.size() + kMaxSerialLength < HID_REPORT_SIZE,
              "a descriptor must never be as long as a report");

}  // namespace

bool IsValidSerial(std::string_view serial) {
  if (serial.empty() || serial.size() > kMaxSerialLength) return false;
  // Bytes above 0x7E fail whether char is signed or not: as negative values they are below 0x20.
  for (const char c : serial)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string DescriptorPacket(std::string_view serial) {
  return std::string(kSerialPrefix) + std::string(serial);
}

bool ParseDescriptor(std::string_view packet, std::string* serial) {
  if (packet.size() == static_cast<size_t>(HID_REPORT_SIZE) ||
      packet.substr(0, kDescriptorWord.size()) != kDescriptorWord)
    return false;
  serial->clear();
  // The prefix must match first: substr throws when its start lies past the end of the packet.
  if (packet.substr(0, kSerialPrefix.size()) == kSerialPrefix &&
      IsValidSerial(packet.substr(kSerialPrefix.size())))
    *serial = packet.substr(kSerialPrefix.size());
  return true;
}
