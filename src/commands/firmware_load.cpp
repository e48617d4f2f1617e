// Button 1036 (a single MCU image) and button 1062 (a BOOT/APP pair composed into one
// image). Both load into g_imageBuffer, which the worker sends from, so both refuse while
// an operation runs.
#include <algorithm>
#include <cstring>

#include "commands/command_support.h"
#include "commands/file_kind.h"
#include "commands/hex_warnings.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"

namespace {

// Loads a stored pair path again for composition; a path of no known kind (for instance
// one never chosen) loads nothing and counts as an empty image.
int32_t ReloadPairFile(const std::string& path, uint8_t* buffer) {
  std::memset(buffer, 0, IMAGE_CAPACITY);
  const ImageFileKind kind = ClassifyChosenFile(path);
  if (kind == IMAGE_UNSUPPORTED) return 0;
  return LoadImageFile(path, kind, buffer);
}

}  // namespace

void MainDialogLogic::OnLoadFirmware() {
  if (RefuseWhenBusy(dlg_)) return;
  const FileChoice choice = ChooseImageFile(dlg_, Msg::kFilterHexFirst);
  if (!choice.accepted) {
    ShowImageChecksum(dlg_, g_imageBuffer, g_imageLength);
    return;
  }
  g_firmwarePath = choice.path;
  g_firmwareFileName = choice.fileName;
  dlg_.SetText(rid::kFirmwarePath, g_firmwarePath);
  std::memset(g_imageBuffer, 0, IMAGE_CAPACITY);
  g_imagePairModel = -1;
  const ImageFileKind kind = ClassifyChosenFile(g_firmwarePath);
  if (kind == IMAGE_UNSUPPORTED) {
    // The buffer no longer holds the previous image, so neither may its length.
    g_imageLength = 0;
    dlg_.MessageBox(Msg::kImageFileType);
    return;
  }
  g_imageLength = LoadImageFile(g_firmwarePath, kind, g_imageBuffer);
  if (g_imageLength <= 0) {
    dlg_.MessageBox(Msg::kImageFileError);
    return;
  }
  if (!CheckImageFitsChip(dlg_)) return;
  ShowImageChecksum(dlg_, g_imageBuffer, g_imageLength);
  // The file stays loaded as it always was; the operator learns where its image is not
  // what a plain HEX reader would make of it.
  if (kind == IMAGE_HEX) ShowHexWarnings(dlg_, g_firmwarePath);
}

void MainDialogLogic::OnLoadPair() {
  if (RefuseWhenBusy(dlg_)) return;
  if (!dlg_.IsChecked(rid::kSourcePair)) {
    dlg_.MessageBox(Msg::kPairNotSelected);
    return;
  }
  g_pairChipModel = static_cast<int8_t>(dlg_.ChipSelection());
  do {
    // A dialog closed without OK or Cancel counts as cancelled.
    g_pairDialogResult = 0;
    dlg_.RunPairDialog(pairDialog_);
  } while (g_pairDialogResult == 2);
  if (g_pairDialogResult != 1) return;

  g_bootLength = ReloadPairFile(g_bootPath, g_bootBuffer);
  g_appLength = ReloadPairFile(g_appPath, g_appBuffer);
  // The files were judged in the dialog, but may have changed since, or a refused APP
  // file may have been followed by a successful load: nothing may land past the buffer,
  // and a pair without an APP image is no image to download. Refused before anything is
  // shown or composed; no image is left ready either, since the operator asked for this
  // pair and not for the image held before (with the pair box ticked, a download would
  // send that one under the refused APP file's name).
  if (g_appLength <= 0 || g_appLength > IMAGE_CAPACITY - BOOT_AREA_SIZE) {
    g_imageLength = 0;
    g_imagePairModel = -1;
    dlg_.MessageBox(Msg::kImageTooLarge);
    return;
  }
  dlg_.SetText(rid::kBootPath, g_bootPath);
  dlg_.SetText(rid::kAppPath, g_appPath);

  std::memset(g_imageBuffer, 0, IMAGE_CAPACITY);
  // A BOOT image never reaches into the APP area.
  if (g_bootLength > 0)
    std::memcpy(g_imageBuffer, g_bootBuffer,
                static_cast<size_t>(std::min(g_bootLength, BOOT_AREA_SIZE)));
  std::memcpy(g_imageBuffer + BOOT_AREA_SIZE, g_appBuffer, static_cast<size_t>(g_appLength));
  const int32_t composedLength = g_appLength + BOOT_AREA_SIZE;
  g_imageLength = composedLength;
  g_imagePairModel = g_pairChipModel;
  g_bytesLeft.store(composedLength);
  ShowImageChecksum(dlg_, g_imageBuffer, composedLength);
}
