// HidAccess over a Unix SOCK_SEQPACKET socket: one 65-byte report per packet each way
// (output reports to the socket, input reports from it), so a programmer model in
// another process stands in for the USB device (qarvel-virtual-programmer --socket PATH).
// A connection is a plugged-in device; the peer closing it is an unplug. The peer's first
// packet may be its descriptor, "descriptor serial=S" (link/socket_descriptor.h), which
// gives the programmer's serial number; it is never a report's size.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "link/hid_access.h"

// OpenFirst connects to path (for the programmer's vendor and product id only); nullptr
// when nothing listens there or the listener is busy with another connection (refused at
// once; LastOpenFailure() then says kInUseReason). Right after connecting it takes the
// descriptor, waiting for it at most 1 s (returning as soon as a packet comes); a first
// packet that is no descriptor stays for Read and Poll, and a peer that sends none gives
// an empty serial. The device's Describe() is "socket:" + path. Write sends
// one packet (0 when the socket stays full for timeoutMs); Read waits in poll() for a
// packet or Interrupt(); a send failure or a closed peer makes the device gone (-1).
// Poll takes a packet already waiting. Enumerate lists "socket:" + path (as the open
// device describes itself) when a device on it is open or a connection would succeed, and
// with openError kInUseReason when the listener is busy with another connection. Its
// serial is the descriptor's: the open device's while one is live on path in this process,
// else that of the probe connection (same wait).
std::unique_ptr<HidAccess> MakeSocketHidAccess(const std::string& path);

// Reports an arrival when path becomes connectable again after a device on it was lost.
// Fd() is a timerfd ticking every probePeriod; on a tick, and only while every device
// opened on path in this process is gone, DrainEvents() tries a connection (closed at
// once) and returns 1 when it succeeds. After an arrival it stays quiet for four ticks so
// that the port can open the device before the next probe. Nothing is reported before a
// device on path was opened once: the port's own monitor does the first opening.
std::unique_ptr<ArrivalMonitor> MakeSocketArrivalMonitor(
    const std::string& path,
    std::chrono::milliseconds probePeriod = std::chrono::milliseconds(500));
