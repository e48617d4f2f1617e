// Button 1036 (a single MCU image) and button 1062 (a BOOT/APP pair composed into one
// image). Both load into g_imageBuffer, which the worker sends from, so both refuse while
// an operation runs. Each file is read once (operations/loaded_image.h); a front-end that
// has read and judged the files already hands them in instead of the chooser's paths.
#include <algorithm>
#include <cstring>

#include "commands/command_support.h"
#include "commands/hex_warnings.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "operations/file_kind.h"
#include "operations/loaded_image.h"
#include "operations/pair_image.h"

namespace {

// Reads a stored pair path again for composition; a path of no known kind (for instance
// one never chosen) loads nothing and counts as an empty image.
LoadedImage ReadPairFile(const std::string& path) {
  return ReadImageFile(path, ClassifyChosenFile(path));
}

// Copies an image into a buffer of IMAGE_CAPACITY bytes, cleared first; the loader's
// result, or 0 for a file of no known kind.
int32_t PlaceImage(const LoadedImage& image, uint8_t* buffer) {
  std::memset(buffer, 0, IMAGE_CAPACITY);
  if (image.kind == IMAGE_UNSUPPORTED) return 0;
  std::copy(image.bytes.begin(), image.bytes.end(), buffer);
  return image.result;
}

}  // namespace

void MainDialogLogic::OnLoadFirmware() {
  if (RefuseWhenBusy(dlg_)) return;
  const FileChoice choice = ChooseImageFile(dlg_, Msg::kFilterHexFirst);
  if (!choice.accepted) {
    ShowImageChecksum(dlg_, g_imageBuffer, g_imageLength);
    return;
  }
  TakeFirmwareImage(choice, ReadImageFile(choice.path, ClassifyChosenFile(choice.path)));
}

void MainDialogLogic::LoadFirmwareImage(const FileChoice& choice, const LoadedImage& image) {
  if (RefuseWhenBusy(dlg_)) return;
  TakeFirmwareImage(choice, image);
}

void MainDialogLogic::TakeFirmwareImage(const FileChoice& choice, const LoadedImage& image) {
  g_firmwarePath = choice.path;
  g_firmwareFileName = choice.fileName;
  dlg_.SetText(rid::kFirmwarePath, g_firmwarePath);
  g_imagePairModel = -1;
  // A refused file leaves the buffer cleared, and so no previous image under its length.
  g_imageLength = PlaceImage(image, g_imageBuffer);
  if (g_imageLength <= 0) {
    ShowLoadFailureReason(dlg_, image.refusal);
    ShowRefusalBox(dlg_, image.refusal, ImageRow::kChipImage);
    return;
  }
  if (!CheckImageFitsChip(dlg_)) return;
  ShowImageChecksum(dlg_, g_imageBuffer, g_imageLength);
  // The file stays loaded as it always was; the operator learns where its image is not
  // what a plain HEX reader would make of it.
  if (image.kind == IMAGE_HEX) ShowHexWarnings(dlg_, image.hex);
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
  // The files were judged in the dialog, but may have changed since: they are read again.
  ComposePair(ReadPairFile(g_bootPath), ReadPairFile(g_appPath));
}

void MainDialogLogic::LoadPairImages(const FileChoice& bootChoice, const LoadedImage& boot,
                                     const FileChoice& appChoice, const LoadedImage& app) {
  if (RefuseWhenBusy(dlg_)) return;
  // What the pair dialog leaves behind when both rows were accepted and OK was clicked.
  g_pairChipModel = static_cast<int8_t>(dlg_.ChipSelection());
  g_bootPath = bootChoice.path;
  g_bootFileName = bootChoice.fileName;
  g_appPath = appChoice.path;
  g_appFileName = appChoice.fileName;
  ComposePair(boot, app);
}

void MainDialogLogic::ComposePair(const LoadedImage& boot, const LoadedImage& app) {
  g_bootLength = PlaceImage(boot, g_bootBuffer);
  g_appLength = PlaceImage(app, g_appBuffer);
  // A refused APP file may have been followed by a successful load: nothing may land past
  // the buffer, and a pair without an APP image is no image to download. Refused before
  // anything is shown or composed; no image is left ready either, since the operator
  // asked for this pair and not for the image held before (with the pair box ticked, a
  // download would send that one under the refused APP file's name).
  if (g_appLength <= 0 || g_appLength > IMAGE_CAPACITY - BOOT_AREA_SIZE) {
    g_imageLength = 0;
    g_imagePairModel = -1;
    dlg_.MessageBox(Msg::kImageTooLarge);
    return;
  }
  dlg_.SetText(rid::kBootPath, g_bootPath);
  dlg_.SetText(rid::kAppPath, g_appPath);

  const std::vector<uint8_t> composed =
      ComposePairImage({g_bootBuffer, static_cast<size_t>(std::max(g_bootLength, 0))},
                       {g_appBuffer, static_cast<size_t>(g_appLength)});
  std::memset(g_imageBuffer, 0, IMAGE_CAPACITY);
  std::copy(composed.begin(), composed.end(), g_imageBuffer);
  const int32_t composedLength = static_cast<int32_t>(composed.size());
  g_imageLength = composedLength;
  g_imagePairModel = g_pairChipModel;
  g_bytesLeft.store(composedLength);
  ShowImageChecksum(dlg_, g_imageBuffer, composedLength);
}
