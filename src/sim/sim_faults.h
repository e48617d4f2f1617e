// Scripted faults of the virtual programmer, and their command-line spelling.
#pragma once

#include <cstdint>
#include <string>

// One fault, tied to a request: message is the 1-based count of decoded requests since
// the faults were set (SimFault::kEveryMessage applies it to every request). A fault acts
// on every response the request produces; for an erase, on each progress response.
struct SimFault {
  static constexpr uint32_t kEveryMessage = 0;

  enum class Kind {
    kStatus,      // refuse the request with `status` (non-zero); it is not carried out;
                  // with `hasUnits`, the refusal carries `units` as byte 2, as an erase
                  // response does
    kDrop,        // carry the request out, send no response
    kCorruptFcs,  // send the response with a wrong FCS
    kStrayByte,   // put `strayByte` between the count byte and the opening flag
    kStallErase,  // an erase sends progress up to `units` and then nothing; not finished
    kUnplug,      // unplug on receipt; the request is not carried out nor answered
    kDuplicate,   // send every response of the request twice: back to back, or the copy
                  // `delayMicros` after the original
    kLate,        // send the responses of the request `delayMicros` later than usual
    kSlowErase,   // an erase reports progress every `intervalMicros`, stops one unit short
                  // of the end and keeps repeating that count; it never finishes
    // A chip transfer completed by the request is stored with its last byte inverted and
    // acknowledged as usual: the chip then differs from the image.
    kCorruptStore,
    kEarlyAck,   // an extra acknowledgement as soon as the request's first report arrives,
                 // before the request is whole
    kNoPayload,  // answer with the status only, without the payload the request expects
    kChatter,    // from the request on, an unsolicited acknowledgement every
                 // `intervalMicros`, until the faults are set again
  };

  Kind kind = Kind::kStatus;
  uint32_t message = 1;
  uint8_t status = 1;
  uint8_t strayByte = 0xA5;
  uint32_t units = 0;
  bool hasUnits = false;
  uint32_t delayMicros = 0;
  uint32_t intervalMicros = 0;
};

// Parses one fault option (see kFaultOptionHelp). On failure returns false with a reason.
bool ParseFaultOption(const std::string& text, SimFault* fault, std::string* error);

inline constexpr const char* kFaultOptionHelp =
    "Faults (K: 1-based request count since start, or * for every request):\n"
    "  status:K[:S[:U]]   refuse request K with status S (1..255, default 1); with U, the\n"
    "                     refusal carries U (0..255) units done, as an erase response\n"
    "  drop:K             carry out request K but send no response\n"
    "  corrupt-fcs:K      answer request K with a wrong FCS\n"
    "  stray:K[:B]        put byte B (hex, default A5, not 7E) before the response frame\n"
    "  stall-erase:K:U    an erase started by request K stops reporting after U units\n"
    "  unplug:K           drop the connection on request K, without answering it\n"
    "  dup:K[:US]         send every response to request K twice, back to back or the\n"
    "                     copy US microseconds (0..1000000) after the original\n"
    "  late:K:MS          send the responses to request K MS milliseconds late\n"
    "  slow-erase:K:MS    an erase started by request K reports progress every MS\n"
    "                     milliseconds and stops one unit short of the end, repeating\n"
    "                     that count for ever\n"
    "  corrupt-store:K    a chip transfer completed by request K is stored with its last\n"
    "                     byte inverted (acknowledged as usual)\n"
    "  early-ack:K        send an extra acknowledgement when the first report of request K\n"
    "                     arrives, before the request is whole\n"
    "  no-payload:K       answer request K with its status only, without a payload\n"
    "  chatter:K:MS       from request K on, send an unsolicited acknowledgement every MS\n"
    "                     milliseconds\n";
