// The operations a front-end asks of the programmer, as data: which one, for which chip
// list position and download mode, with which image (the bytes sent and the file name the
// information record carries) and, for the offline update, which settings. Built by the
// dialog from its controls and by the command line from its options; started by
// StartOperation (operation_start.h), run to its end by RunOperation (operation_run.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/texts.h"
#include "operations/offline_options.h"

enum class OperationKind : uint8_t {
  kProgram,        // online programming (1031)
  kOfflineUpdate,  // offline data update (1047)
  kUpgrade,        // the programmer's own firmware (1057)
  kChecksum,       // 1048
  kRollingCode,    // 1030
  kErase,          // 1058
  kBlankCheck,     // 1059
};

// The download mode as check boxes 1063 (normal) and 1064 (IAP) stand; IAP decides when
// both are ticked, and with neither the request goes out without a mode.
struct DownloadMode {
  bool normal = true;
  bool iap = false;
};

// The offline update's settings, as accepted by their checks; absent ones are not sent.
struct OfflineSettings {
  std::optional<uint32_t> count;
  std::optional<RollingCode> rolling;
  bool autoOffline = false;
};

struct OperationRequest {
  OperationKind kind = OperationKind::kChecksum;
  int chip = -1;  // chip list position; -1 for none (sent as chip number 0)
  DownloadMode mode;
  // program and offline: the chip image (a BOOT/APP pair composed); upgrade: the
  // programmer's firmware. Empty for no image. Read while the request is started; the
  // bytes are copied into the request buffer unless they are that buffer already.
  std::span<const uint8_t> image;
  std::string fileName;  // the name the information record carries (UTF-8)
  // For a composed BOOT/APP pair, the list position it was composed for; -1 otherwise.
  int pairModel = -1;
  OfflineSettings offline;  // offline update only
  // Wait for a quiet line before the first request (a read-back right after a transfer,
  // which the programmer may still be answering).
  bool quietLineFirst = false;
};

// Why a request was not started: which check refused it and the message that says so.
struct StartRefusal {
  enum class Check : uint8_t { kBusy, kNoImage, kPairModel, kFit };
  Check check = Check::kBusy;
  Msg message = Msg::kBusy;
};
