// Button 1057: upgrade of the programmer's own firmware. Its image lives in
// g_upgradeBuffer, apart from the chip image, so neither load disturbs the other.
#include <algorithm>
#include <cstring>

#include "commands/command_support.h"
#include "commands/image_commands.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "core/info_window.h"
#include "image/image_buffers.h"
#include "operations/file_kind.h"
#include "operations/loaded_image.h"
#include "operations/operation_start.h"

void MainDialogLogic::OnFirmwareUpgrade() {
  if (RefuseWhenBusy(dlg_)) return;
  const FileChoice choice = ChooseImageFile(dlg_, Msg::kFilterBinFirst);
  if (choice.accepted &&
      !TakeUpgradeImage(choice, ReadImageFile(choice.path, ClassifyChosenFile(choice.path))))
    return;
  StartUpgrade();
}

void MainDialogLogic::UpgradeWithImage(const FileChoice& choice, const LoadedImage& image) {
  if (RefuseWhenBusy(dlg_)) return;
  if (!TakeUpgradeImage(choice, image)) return;
  StartUpgrade();
}

bool MainDialogLogic::TakeUpgradeImage(const FileChoice& choice, const LoadedImage& image) {
  g_upgradePath = choice.path;
  g_upgradeFileName = choice.fileName;
  // Edit 1023 keeps naming the chip image: the firmware lives in a buffer of its own and
  // the chip image, its path and its checksum label are unchanged. A refused file leaves
  // the buffer cleared, and so no previous firmware to send under the old length.
  std::memset(g_upgradeBuffer, 0, IMAGE_CAPACITY);
  g_upgradeLength = 0;
  if (image.kind != IMAGE_UNSUPPORTED) {
    std::copy(image.bytes.begin(), image.bytes.end(), g_upgradeBuffer);
    g_upgradeLength = image.result;
  }
  if (image.usable()) return true;
  if (image.refusal.fault != InputFault::kUnsupportedKind)
    ShowLoadFailureReason(dlg_, image.refusal);
  ShowRefusalBox(dlg_, image.refusal, ImageRow::kFirmware);
  return false;
}

void MainDialogLogic::StartUpgrade() {
  // A cancelled dialog goes on with the firmware image loaded last.
  const OperationRequest request = DialogRequest(dlg_, OperationKind::kUpgrade);
  if (ShowStartRefusal(dlg_, RefuseStart(request))) return;
  if (!dlg_.Confirm(Msg::kUpgradeConfirm)) return;
  ShowStartRefusal(dlg_, StartOperation(request, dlg_));
}
