// qarvel-virtual-programmer: the virtual programmer behind a Unix socket, for the
// front-end's --device socket:PATH and for tests that run the programs separately.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/socket_descriptor.h"
#include "sim/socket_server.h"
#include "sim/virtual_programmer.h"

namespace {

void PrintUsage(FILE* out) {
  // The text is a printf format, so a literal percent sign added to it must be doubled.
  std::fprintf(out,
               "Usage: qarvel-virtual-programmer --socket PATH [options]\n"
               "Serves a virtual programmer at a Unix SOCK_SEQPACKET socket, one 65-byte HID\n"
               "report per packet each way. A closed connection is an unplugged programmer;\n"
               "chip memory, offline data and firmware are kept across connections.\n"
               "Each connection first gets one packet \"descriptor serial=S\" (never 65 bytes).\n"
               "Prints \"virtual programmer listening at PATH\" on stdout when ready;\n"
               "SIGTERM or SIGINT ends it and removes the socket file.\n"
               "\n"
               "Options:\n"
               "  --socket PATH             where to listen (a stale socket there is removed)\n"
               "  --serial S                the serial number the programmer reports, 1 to 32\n"
               "                            printable ASCII characters (VP and 8 hex digits\n"
               "                            made from PATH: the same for the same PATH)\n"
               "  --usb-timing              at most one report per 1 ms each way\n"
               "  --erase-interval-us N     time between erase progress responses (20000)\n"
               "  --erase-units-per-step N  erase units added by each progress response (4)\n"
               "  --response-delay-us N     delay every response by N microseconds (0)\n"
               "  --count-at-fcs            input report count byte points at the last FCS\n"
               "                            byte instead of the closing flag\n"
               "  --fault FAULT             a scripted fault; may be given several times\n"
               "  --once                    exit after the first connection ends\n"
               "  --version                 the version\n"
               "  --help                    this text\n"
               "\n%s",
               kFaultOptionHelp);
}

// VP and the FNV-1a hash of the path as given: one programmer keeps its number from run to
// run, and two programmers on two paths tell themselves apart.
std::string DefaultSerial(const std::string& path) {
  uint32_t hash = 0x811C9DC5u;
  for (const char c : path) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and would
    // alter the upper 24 bits of the hash as well.
    hash ^= static_cast<unsigned char>(c);
    // Unsigned overflow wraps modulo 2^32, which FNV-1a relies on. The path "a" gives VPE40C292C.
    hash *= 0x01000193u;
  }
  // Two letters, eight hex digits and the terminating zero.
  char text[11];
  std::snprintf(text, sizeof text, "VP%08X", static_cast<unsigned>(hash));
  return text;
}

// Accepts plain decimal digits up to 4294967295 and nothing else: a sign, a leading space, "0x10"
// and "20ms" all fail. The last one stores 20 before it fails, so *value must not be used after
// false.
bool ParseUnsigned(const char* text, uint32_t* value) {
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, *value);
  return *text != '\0' && ec == std::errc() && ptr == end;
}

}  // namespace

// Reads the options, blocks the stop signals, then builds the model and serves it until the server
// returns. The exit status is 2 for a bad command line, 1 if the signalfd cannot be made, and
// otherwise the server's own. Options take effect in the order given, so --help after a wrong
// option is not reached.
int main(int argc, char** argv) {
  SimOptions options;
  options.keepLog = false;
  std::vector<SimFault> faults;
  std::string path;
  std::string serial;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last matches none of the branches that test this, and
    // ends in the "unknown or incomplete" error.
    const bool hasValue = i + 1 < argc;
    // The numeric options just point this at their field; the shared code after the chain then
    // takes the next argument and parses it.
    uint32_t* number = nullptr;
    if (arg == "--help") {
      PrintUsage(stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("qarvel-virtual-programmer %s\n", QP_VERSION);
      return 0;
    } else if (arg == "--usb-timing") {
      options.usbTiming = true;
    } else if (arg == "--count-at-fcs") {
      options.countPointsAtFcs = true;
    } else if (arg == "--once") {
      once = true;
    } else if (arg == "--socket" && hasValue) {
      path = argv[++i];
    } else if (arg == "--serial" && hasValue) {
      serial = argv[++i];
      if (!IsValidSerial(serial)) {
        std::fprintf(stderr,
                     "qarvel-virtual-programmer: --serial must be 1 to %zu printable ASCII "
                     "characters\n",
                     kMaxSerialLength);
        return 2;
      }
    } else if (arg == "--fault" && hasValue) {
      SimFault fault;
      std::string error;
      if (!ParseFaultOption(argv[++i], &fault, &error)) {
        std::fprintf(stderr, "qarvel-virtual-programmer: %s\n", error.c_str());
        return 2;
      }
      // Faults add up over repeated options, whereas a repeated --socket or --serial replaces the
      // earlier value.
      faults.push_back(fault);
    } else if (arg == "--erase-interval-us" && hasValue) {
      number = &options.eraseIntervalMicros;
    } else if (arg == "--erase-units-per-step" && hasValue) {
      number = &options.eraseUnitsPerStep;
    } else if (arg == "--response-delay-us" && hasValue) {
      number = &options.responseDelayMicros;
    } else {
      std::fprintf(stderr, "qarvel-virtual-programmer: unknown or incomplete option %s\n",
                   arg.c_str());
      PrintUsage(stderr);
      return 2;
    }
    if (number != nullptr && !ParseUnsigned(argv[++i], number)) {
      // The parse has already advanced i, so argv[i] is now the rejected value while arg still
      // holds the option name.
      std::fprintf(stderr, "qarvel-virtual-programmer: %s needs a whole number, not %s\n",
                   arg.c_str(), argv[i]);
      return 2;
    }
  }
  // Also catches --socket followed by an empty argument.
  if (path.empty()) {
    std::fprintf(stderr, "qarvel-virtual-programmer: --socket PATH is required\n");
    PrintUsage(stderr);
    return 2;
  }
  // The model's constructor would silently turn 0 into 1; here the user is told instead.
  if (options.eraseUnitsPerStep == 0) {
    std::fprintf(stderr, "qarvel-virtual-programmer: --erase-units-per-step must be at least 1\n");
    return 2;
  }

  // Blocked before any thread starts, so that every thread leaves SIGTERM and SIGINT to
  // the signalfd and the server shuts down in order (socket file removed).
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  // A signalfd delivers just the signals that are blocked, so without the mask SIGTERM would still
  // end the process at once. The -1 asks for a new descriptor.
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) {
    std::perror("signalfd");
    return 1;
  }

  // Must stay below sigprocmask: the constructor starts the timer thread, and a thread inherits
  // the signal mask of its creator.
  VirtualProgrammer model(options);
  // Set before the server runs, so the first request that arrives is number 1 of the script.
  model.SetFaults(std::move(faults));
  const int status =
      RunSocketServer(model, path, serial.empty() ? DefaultSerial(path) : serial, once, stopFd);
  // The server is handed this descriptor to learn of a stop signal, so it is closed once
  // RunSocketServer has returned.
  close(stopFd);
  return status;
}
