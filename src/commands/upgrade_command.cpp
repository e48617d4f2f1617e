// Button 1057: upgrade of the programmer's own firmware. Its image lives in
// g_upgradeBuffer, apart from the chip image, so neither load disturbs the other.
#include <cstring>

#include "commands/command_support.h"
#include "commands/file_kind.h"
#include "commands/image_commands.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "core/info_window.h"
#include "image/image_buffers.h"
#include "link/protocol.h"

void MainDialogLogic::OnFirmwareUpgrade() {
  if (RefuseWhenBusy(dlg_)) return;
  const FileChoice choice = ChooseImageFile(dlg_, Msg::kFilterBinFirst);
  if (choice.accepted) {
    g_upgradePath = choice.path;
    g_upgradeFileName = choice.fileName;
    // Edit 1023 keeps naming the chip image: the firmware lives in a buffer of its own and
    // the chip image, its path and its checksum label are unchanged.
    std::memset(g_upgradeBuffer, 0, IMAGE_CAPACITY);
    const ImageFileKind kind = ClassifyChosenFile(g_upgradePath);
    if (kind == IMAGE_UNSUPPORTED) {
      // The cleared buffer holds no firmware any more; a later cancelled dialog must not
      // send it under the old length.
      g_upgradeLength = 0;
      dlg_.MessageBox(Msg::kUpgradeFileType);
      return;
    }
    g_upgradeLength = LoadImageFile(g_upgradePath, kind, g_upgradeBuffer);
    if (g_upgradeLength <= 0) {
      dlg_.MessageBox(Msg::kUpgradeFileError);
      return;
    }
  }
  // A cancelled dialog goes on with the firmware image loaded last.
  if (g_upgradeLength <= 0) {
    dlg_.MessageBox(Msg::kUpgradeNoFile);
    return;
  }
  if (!dlg_.Confirm(Msg::kUpgradeConfirm)) return;

  g_bytesLeft.store(g_upgradeLength);
  g_sendCursor.store(g_upgradeBuffer);
  g_blocksTotal.store((g_upgradeLength + FIRMWARE_BLOCK - 1) / FIRMWARE_BLOCK);
  g_blocksPrepared.store(0);
  g_blockSeq.store(0);
  std::memset(g_blockBuffer, 0, sizeof g_blockBuffer);
  std::memset(g_infoRecord, 0, sizeof g_infoRecord);
  BuildRequestHeader(g_requestHeader, op::kFirmwareUpgrade, 0);
  FillImageInfo(FIRMWARE_RECORD_TAG, g_upgradeFileName, g_upgradeLength);
  StartProgress(dlg_);
  AppendInfoLine(dlg_, Msg::kUpgradeStarted);
  PublishOperation(g_busyFirmwareUpgrade, WS_UPGRADE_SEND_HEADER);
}
