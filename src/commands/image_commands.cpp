#include "commands/image_commands.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "commands/command_support.h"
#include "commands/gbk_text.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "commands/option_checks.h"
#include "core/dialog_surface.h"
#include "core/info_window.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"
#include "link/protocol.h"

void FillImageInfo(uint16_t tag, const std::string& fileName, int32_t length) {
  const uint8_t* image = tag == FIRMWARE_RECORD_TAG ? g_upgradeBuffer : g_imageBuffer;
  // The programmer takes the name in GBK, the code page of its home platform; file names
  // arrive as the file system's bytes (UTF-8).
  // Loaders and the pair composition keep every length within the buffer; the bound only
  // makes sure the CRC never reads past it.
  FillImageInfoInto(g_infoRecord, tag, Utf8ToGbk(fileName), image,
                    std::min(length, IMAGE_CAPACITY));
}

namespace {

// The offline options as accepted by their checks; absent when the box is unticked.
struct OfflineOptions {
  std::optional<uint32_t> count;
  std::optional<RollingCode> rolling;
};

// Runs the checks of the ticked options; false after a refusal (its box shown).
bool ReadOfflineOptions(DialogSurface& dlg, OfflineOptions& options) {
  if (dlg.IsChecked(rid::kCountEnable)) {
    options.count = CheckProgramCount(dlg, dlg.Text(rid::kCountEdit));
    if (!options.count) return false;
  }
  if (dlg.IsChecked(rid::kRollingEnable)) {
    options.rolling =
        CheckRollingCode(dlg, dlg.Text(rid::kRollingStartEdit), dlg.Text(rid::kRollingStepEdit));
    if (!options.rolling) return false;
  }
  return true;
}

uint8_t OnlineOpCode(DialogSurface& dlg) {
  if (dlg.IsChecked(rid::kModeIap)) return op::kOnlineIap;
  if (dlg.IsChecked(rid::kModeNormal)) return op::kOnlineNormal;
  return op::kProgramOrOfflineNone;
}

// Chosen by the check boxes as they stand when the button is clicked.
uint8_t OfflineOpCode(DialogSurface& dlg, bool count, bool rolling) {
  if (dlg.IsChecked(rid::kModeIap)) return op::kOfflineIap;
  if (!dlg.IsChecked(rid::kModeNormal)) return op::kProgramOrOfflineNone;
  if (count && rolling) return op::kOfflineCountRolling;
  if (count) return op::kOfflineCount;
  if (rolling) return op::kOfflineRolling;
  return op::kOfflinePlain;
}

// Transfer bookkeeping, header and image part of the record for a chip image download.
void PrepareChipTransfer(DialogSurface& dlg, uint8_t opCode) {
  const int32_t blockSize = dlg.IsChecked(rid::kModeIap) ? CHIP_BLOCK_IAP : CHIP_BLOCK_NORMAL;
  g_bytesLeft.store(g_imageLength);
  g_sendCursor.store(g_imageBuffer);
  g_blocksTotal.store((g_imageLength + blockSize - 1) / blockSize);
  g_chipBlockSize.store(blockSize);
  g_blocksPrepared.store(0);
  g_blockSeq.store(0);
  std::memset(g_blockBuffer, 0, sizeof g_blockBuffer);
  std::memset(g_infoRecord, 0, sizeof g_infoRecord);
  BuildRequestHeader(g_requestHeader, opCode, SelectedChipNumber(dlg));
  const std::string& name = dlg.IsChecked(rid::kSourcePair) ? g_appFileName : g_firmwareFileName;
  FillImageInfo(CHIP_RECORD_TAG, name, g_imageLength);
}

// The tests every image command makes first, in this order; false after a refusal.
bool ImageReady(DialogSurface& dlg) {
  if (g_imageLength <= 0) {
    dlg.MessageBox(Msg::kNoImage);
    return false;
  }
  if (RefuseWhenBusy(dlg)) return false;
  return CheckPairMatchesChip(dlg) && CheckImageFitsChip(dlg);
}

}  // namespace

void MainDialogLogic::OnOnlineProgram() {
  if (!ImageReady(dlg_)) return;
  // The offline options are neither checked nor sent: the record keeps zeros there.
  PrepareChipTransfer(dlg_, OnlineOpCode(dlg_));
  StartProgress(dlg_);
  AppendInfoLine(dlg_, Msg::kOnlineProgramStarted);
  PublishOperation(g_busyOnlineProgram, WS_PROGRAM_START);
}

void MainDialogLogic::OnOfflineUpdate() {
  if (!ImageReady(dlg_)) return;
  const bool countTicked = dlg_.IsChecked(rid::kCountEnable);
  const bool rollingTicked = dlg_.IsChecked(rid::kRollingEnable);
  // Validated before any request field is written, so a refusal leaves them all as they were.
  OfflineOptions options;
  if (!ReadOfflineOptions(dlg_, options)) return;
  if (options.rolling && offlineGate_ &&
      !offlineGate_(options.rolling->start, options.rolling->step, options.count))
    return;
  PrepareChipTransfer(dlg_, OfflineOpCode(dlg_, countTicked, rollingTicked));
  if (options.count) PutLe32(g_infoRecord + info::kCountLimit, *options.count);
  if (options.rolling) {
    PutLe32(g_infoRecord + info::kRollingStart, options.rolling->start);
    PutLe32(g_infoRecord + info::kRollingStep, options.rolling->step);
  }
  g_infoRecord[info::kAutoOffline] = dlg_.IsChecked(rid::kAutoOffline) ? 1 : 0;
  StartProgress(dlg_);
  AppendInfoLine(dlg_, Msg::kOfflineUpdateStarted);
  PublishOperation(g_busyOfflineUpdate, WS_PROGRAM_START);
}
