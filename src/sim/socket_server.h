// Serves the virtual programmer over a Unix SOCK_SEQPACKET socket, one connection at a
// time: each packet in is one 65-byte output report, each packet out one input report.
// While a connection is served, any other is refused at once (a non-blocking connect
// fails with EAGAIN), as a programmer has one user at a time.
// A connection is a plug-in (Replug), its end an unplug; the model keeps its memory.
// Each accepted connection first gets one descriptor packet, "descriptor serial=S"
// (link/socket_descriptor.h), before any input report; its length is never a report's.
#pragma once

#include <string>

#include "sim/virtual_programmer.h"

// Listens at path (a stale socket file there is removed first; any other file is left
// alone and is an error) until stopFd becomes readable, or after the first connection
// when once is set. Prints "virtual programmer listening at PATH" on stdout once it
// accepts connections. serial (valid: IsValidSerial) goes into each connection's
// descriptor. Removes the socket file on the way out. Returns 0, or 1 with a message on
// stderr when the socket cannot be set up.
int RunSocketServer(VirtualProgrammer& model, const std::string& path, const std::string& serial,
                    bool once, int stopFd);
