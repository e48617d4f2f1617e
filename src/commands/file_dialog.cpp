#include "commands/file_dialog.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "commands/image_files.h"
#include "core/dialog_surface.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"
#include "operations/file_kind.h"
#include "operations/loaded_image.h"

int32_t g_pairDialogResult = 0;
bool g_pairLoadFailed = false;
int8_t g_pairChipModel = 0;

namespace {

struct PairRow {
  std::string* path;
  std::string* fileName;
  int editId;
  ImageRow kind;
};

// Chooses a file for one row, stores its path and name, and trial-loads it into
// g_trialBuffer and g_trialLength. The image when it is to be judged; none when the row
// stopped earlier, with any failure already recorded.
std::optional<LoadedImage> ChooseAndTrialLoad(DialogSurface& dlg, PairDialogView& view,
                                              const PairRow& row) {
  g_pairLoadFailed = false;
  if (g_pairChipModel == 0 || g_pairChipModel == 1) {
    dlg.MessageBox(Msg::kNoIap);
    return std::nullopt;
  }
  const FileChoice choice = ChooseImageFile(dlg, Msg::kFilterHexFirst);
  if (!choice.accepted) return std::nullopt;
  *row.path = choice.path;
  *row.fileName = choice.fileName;
  if (CheckPairFileName(*row.path).refused()) {
    g_pairDialogResult = 0;
    g_pairLoadFailed = true;
    return std::nullopt;
  }
  view.SetEditText(row.editId, *row.path);
  LoadedImage image = ReadImageFile(*row.path, ClassifyChosenFile(*row.path));
  if (image.kind == IMAGE_UNSUPPORTED) {
    g_pairDialogResult = 0;
    g_pairLoadFailed = true;
    ShowRefusalBox(dlg, image.refusal, row.kind);
    return std::nullopt;
  }
  std::copy(image.bytes.begin(), image.bytes.end(), g_trialBuffer);
  g_trialLength = image.result;
  return image;
}

void RefuseTrial(DialogSurface& dlg, const InputRefusal& refusal, ImageRow row) {
  g_pairDialogResult = 0;
  g_trialLength = 0;
  g_pairLoadFailed = true;
  ShowRefusalBox(dlg, refusal, row);
}

}  // namespace

void FileDialog::OnBootLoad(PairDialogView& view) {
  const std::optional<LoadedImage> boot = ChooseAndTrialLoad(
      dlg_, view, {&g_bootPath, &g_bootFileName, rid::kPairBootEdit, ImageRow::kBoot});
  if (!boot) return;
  if (const InputRefusal r = CheckBootImage(*boot); r.refused())
    RefuseTrial(dlg_, r, ImageRow::kBoot);
}

void FileDialog::OnAppLoad(PairDialogView& view) {
  const std::optional<LoadedImage> app = ChooseAndTrialLoad(
      dlg_, view, {&g_appPath, &g_appFileName, rid::kPairAppEdit, ImageRow::kApp});
  if (!app) return;
  if (const InputRefusal r = CheckAppImage(*app, g_pairChipModel); r.refused())
    RefuseTrial(dlg_, r, ImageRow::kApp);
}

void FileDialog::OnOk() {
  // These models take no pair: paths chosen earlier for another model must not be
  // composed for them either. The dialog closes as if cancelled.
  if (g_pairChipModel == 0 || g_pairChipModel == 1) {
    g_pairLoadFailed = false;
    g_pairDialogResult = 0;
    dlg_.MessageBox(Msg::kNoIap);
    return;
  }
  if (g_pairLoadFailed) {
    g_pairLoadFailed = false;
    g_pairDialogResult = 2;
  } else {
    g_pairDialogResult = 1;
  }
}

void FileDialog::OnCancel() {
  g_pairDialogResult = 0;
}
