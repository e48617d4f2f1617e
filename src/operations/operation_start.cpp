#include "operations/operation_start.h"

#include <algorithm>
#include <cstring>

#include "core/info_window.h"
#include "image/image_buffers.h"
#include "link/protocol.h"
#include "operations/gbk_text.h"
#include "operations/image_rules.h"

void FillImageInfo(uint16_t tag, const std::string& fileName, int32_t length) {
  const uint8_t* image = tag == FIRMWARE_RECORD_TAG ? g_upgradeBuffer : g_imageBuffer;
  // The programmer takes the name in GBK, the code page of its home platform; file names
  // arrive as the file system's bytes (UTF-8).
  // Loaders and the pair composition keep every length within the buffer; the bound only
  // makes sure the CRC never reads past it.
  FillImageInfoInto(g_infoRecord, tag, Utf8ToGbk(fileName), image,
                    std::min(length, IMAGE_CAPACITY));
}

void PublishOperation(Flag& busyFlag, WorkState firstState) {
  SetOutcome(OperationOutcome::kNone);
  busyFlag.store(1, std::memory_order_release);
  SetWorkState(firstState);
}

namespace {

using Check = StartRefusal::Check;

bool SendsChipImage(OperationKind kind) {
  return kind == OperationKind::kProgram || kind == OperationKind::kOfflineUpdate;
}

// The list position is an 8-bit signed value, as the dialog keeps it.
int8_t Position(const OperationRequest& q) {
  return static_cast<int8_t>(q.chip);
}

// The list position plus one, kept to 8 bits: 0 when nothing is selected.
uint8_t ChipNumber(const OperationRequest& q) {
  return static_cast<uint8_t>(q.chip + 1);
}

// The tests every image command makes first, in this order.
std::optional<StartRefusal> RefuseChipImage(const OperationRequest& q) {
  if (q.image.empty()) return StartRefusal{Check::kNoImage, Msg::kNoImage};
  if (!IsIdle()) return StartRefusal{Check::kBusy, Msg::kBusy};
  const int8_t position = Position(q);
  if (q.pairModel >= 0 && position != q.pairModel) {
    // The models without IAP take no pair at all; any other model needs the pair loaded
    // again, so that its files are judged against that model's limits.
    return StartRefusal{Check::kPairModel, position < 2 ? Msg::kNoIap : Msg::kPairModelChanged};
  }
  const ImageFit fit =
      JudgeImageFit(position, q.mode.iap, q.mode.normal, static_cast<int64_t>(q.image.size()));
  // The message names the APP file in every mode, also for a single image.
  if (fit.verdict != ImageFit::kFits)
    return StartRefusal{Check::kFit,
                        fit.verdict == ImageFit::kNoIap ? Msg::kNoIap : Msg::kImageTooLarge};
  return std::nullopt;
}

// Copies the image into the buffer the transfer is sent from, cleared first (the last
// block is padded from it), unless it is that buffer already; the buffer's new length.
int32_t PlaceImage(std::span<const uint8_t> image, uint8_t* buffer, int32_t length) {
  if (image.data() == buffer) return length;
  std::memset(buffer, 0, IMAGE_CAPACITY);
  const size_t size = std::min<size_t>(image.size(), IMAGE_CAPACITY);
  std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size), buffer);
  return static_cast<int32_t>(size);
}

uint8_t OnlineOpCode(DownloadMode mode) {
  if (mode.iap) return op::kOnlineIap;
  if (mode.normal) return op::kOnlineNormal;
  return op::kProgramOrOfflineNone;
}

uint8_t OfflineOpCode(DownloadMode mode, const OfflineSettings& s) {
  if (mode.iap) return op::kOfflineIap;
  if (!mode.normal) return op::kProgramOrOfflineNone;
  if (s.count && s.rolling) return op::kOfflineCountRolling;
  if (s.count) return op::kOfflineCount;
  if (s.rolling) return op::kOfflineRolling;
  return op::kOfflinePlain;
}

// Transfer bookkeeping, header and image part of the record for a chip image download.
void PrepareChipTransfer(const OperationRequest& q, uint8_t opCode) {
  const int32_t blockSize = q.mode.iap ? CHIP_BLOCK_IAP : CHIP_BLOCK_NORMAL;
  g_imageLength = PlaceImage(q.image, g_imageBuffer, g_imageLength);
  if (q.image.data() != g_imageBuffer) g_imagePairModel = static_cast<int8_t>(q.pairModel);
  g_bytesLeft.store(g_imageLength);
  g_sendCursor.store(g_imageBuffer);
  g_blocksTotal.store((g_imageLength + blockSize - 1) / blockSize);
  g_chipBlockSize.store(blockSize);
  g_blocksPrepared.store(0);
  g_blockSeq.store(0);
  std::memset(g_blockBuffer, 0, sizeof g_blockBuffer);
  std::memset(g_infoRecord, 0, sizeof g_infoRecord);
  BuildRequestHeader(g_requestHeader, opCode, ChipNumber(q));
  FillImageInfo(CHIP_RECORD_TAG, q.fileName, g_imageLength);
}

void StartProgram(const OperationRequest& q, InfoDisplay& display) {
  // The offline options are neither checked nor sent: the record keeps zeros there.
  PrepareChipTransfer(q, OnlineOpCode(q.mode));
  StartProgress(display);
  AppendInfoLine(display, Msg::kOnlineProgramStarted);
  PublishOperation(g_busyOnlineProgram, WS_PROGRAM_START);
}

void StartOffline(const OperationRequest& q, InfoDisplay& display) {
  const OfflineSettings& s = q.offline;
  PrepareChipTransfer(q, OfflineOpCode(q.mode, s));
  if (s.count) PutLe32(g_infoRecord + info::kCountLimit, *s.count);
  if (s.rolling) {
    PutLe32(g_infoRecord + info::kRollingStart, s.rolling->start);
    PutLe32(g_infoRecord + info::kRollingStep, s.rolling->step);
  }
  g_infoRecord[info::kAutoOffline] = s.autoOffline ? 1 : 0;
  StartProgress(display);
  AppendInfoLine(display, Msg::kOfflineUpdateStarted);
  PublishOperation(g_busyOfflineUpdate, WS_PROGRAM_START);
}

void StartUpgrade(const OperationRequest& q, InfoDisplay& display) {
  g_upgradeLength = PlaceImage(q.image, g_upgradeBuffer, g_upgradeLength);
  g_bytesLeft.store(g_upgradeLength);
  g_sendCursor.store(g_upgradeBuffer);
  g_blocksTotal.store((g_upgradeLength + FIRMWARE_BLOCK - 1) / FIRMWARE_BLOCK);
  g_blocksPrepared.store(0);
  g_blockSeq.store(0);
  std::memset(g_blockBuffer, 0, sizeof g_blockBuffer);
  std::memset(g_infoRecord, 0, sizeof g_infoRecord);
  BuildRequestHeader(g_requestHeader, op::kFirmwareUpgrade, 0);
  FillImageInfo(FIRMWARE_RECORD_TAG, q.fileName, g_upgradeLength);
  StartProgress(display);
  AppendInfoLine(display, Msg::kUpgradeStarted);
  PublishOperation(g_busyFirmwareUpgrade, WS_UPGRADE_SEND_HEADER);
}

// Percent of the bar per erase progress unit: a full erase is 16, 32 or 64 units.
// Unknown chip numbers (0 when nothing is selected) keep the previous value.
void SetEraseStep(uint8_t chipNumber) {
  switch (chipNumber) {
    case 1:
    case 2:
      g_eraseStepPercent.store(6.25f);
      break;
    case 5:
      g_eraseStepPercent.store(3.125f);
      break;
    case 3:
    case 4:
    case 6:
      g_eraseStepPercent.store(1.5625f);
      break;
    default:
      break;
  }
}

void StartChipCommand(const OperationRequest& q, InfoDisplay& display) {
  const uint8_t chip = ChipNumber(q);
  switch (q.kind) {
    case OperationKind::kChecksum:
      BuildRequestHeader(g_requestHeader, op::kReadChecksum, chip);
      AppendInfoLine(display, Msg::kReadChecksumStarted);
      PublishOperation(g_busyReadChecksum, WS_CHECKSUM_SEND);
      break;
    case OperationKind::kRollingCode:
      BuildRequestHeader(g_requestHeader, op::kReadRollingCode, chip);
      AppendInfoLine(display, Msg::kReadRollingCodeStarted);
      PublishOperation(g_busyReadRollingCode, WS_ROLLING_SEND);
      break;
    case OperationKind::kErase:
      g_blocksPrepared.store(0);
      BuildRequestHeader(g_requestHeader, op::kErase, chip);
      SetEraseStep(chip);
      StartProgress(display);
      AppendInfoLine(display, Msg::kEraseStarted);
      PublishOperation(g_busyErase, WS_ERASE_SEND);
      break;
    case OperationKind::kBlankCheck:
      g_blocksPrepared.store(0);
      BuildRequestHeader(g_requestHeader, op::kBlankCheck, chip);
      StartProgress(display);
      AppendInfoLine(display, Msg::kBlankCheckStarted);
      PublishOperation(g_busyBlankCheck, WS_BLANK_SEND);
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<StartRefusal> RefuseStart(const OperationRequest& q) {
  if (SendsChipImage(q.kind)) return RefuseChipImage(q);
  if (!IsIdle()) return StartRefusal{Check::kBusy, Msg::kBusy};
  // The firmware loaded last, when the chooser was cancelled; none at all refuses.
  if (q.kind == OperationKind::kUpgrade && q.image.empty())
    return StartRefusal{Check::kNoImage, Msg::kUpgradeNoFile};
  return std::nullopt;
}

std::optional<StartRefusal> StartOperation(const OperationRequest& q, InfoDisplay& display) {
  if (std::optional<StartRefusal> refused = RefuseStart(q)) return refused;
  if (q.quietLineFirst) g_settleBeforeNext.store(1);
  switch (q.kind) {
    case OperationKind::kProgram:
      StartProgram(q, display);
      break;
    case OperationKind::kOfflineUpdate:
      StartOffline(q, display);
      break;
    case OperationKind::kUpgrade:
      StartUpgrade(q, display);
      break;
    default:
      StartChipCommand(q, display);
      break;
  }
  return std::nullopt;
}
