// The descriptor a socket programmer sends first on every connection, before any input
// report: one packet of ASCII text, "descriptor serial=S", S (the serial number) running
// to the end of the packet. A packet keeps its bounds on a SOCK_SEQPACKET socket, and a
// descriptor is never HID_REPORT_SIZE long (at most 18 + kMaxSerialLength bytes), so a
// packet of a report's size is always a report. Reports also begin with report id 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr size_t kMaxSerialLength = 32;

// 1 to kMaxSerialLength printable ASCII characters (space to tilde).
bool IsValidSerial(std::string_view serial);

// The packet for serial, which must be valid.
std::string DescriptorPacket(std::string_view serial);

// Whether packet (its whole length) is a descriptor: not a report's size and beginning
// "descriptor ". When it is, *serial is the serial it carries, or empty when it carries
// none that is valid.
bool ParseDescriptor(std::string_view packet, std::string* serial);
