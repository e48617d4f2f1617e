#include "commands/file_dialog.h"

#include <string>

#include "commands/file_kind.h"
#include "commands/image_files.h"
#include "core/dialog_surface.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"

int32_t g_pairDialogResult = 0;
bool g_pairLoadFailed = false;
int8_t g_pairChipModel = 0;

namespace {

struct PairRow {
  std::string* path;
  std::string* fileName;
  int editId;
};

// Chooses a file for one row, stores its path and name, and trial-loads it. True when
// g_trialLength holds the load result to be judged; false when the row stopped earlier,
// with any failure already recorded.
bool ChooseAndTrialLoad(DialogSurface& dlg, PairDialogView& view, const PairRow& row) {
  g_pairLoadFailed = false;
  if (g_pairChipModel == 0 || g_pairChipModel == 1) {
    dlg.MessageBox(Msg::kNoIap);
    return false;
  }
  const FileChoice choice = ChooseImageFile(dlg, Msg::kFilterHexFirst);
  if (!choice.accepted) return false;
  *row.path = choice.path;
  *row.fileName = choice.fileName;
  if (row.path->size() < 3) {
    g_pairDialogResult = 0;
    g_pairLoadFailed = true;
    return false;
  }
  view.SetEditText(row.editId, *row.path);
  const ImageFileKind kind = ClassifyChosenFile(*row.path);
  if (kind == IMAGE_UNSUPPORTED) {
    g_pairDialogResult = 0;
    g_pairLoadFailed = true;
    dlg.MessageBox(Msg::kImageFileType);
    return false;
  }
  g_trialLength = LoadImageFile(*row.path, kind, g_trialBuffer);
  return true;
}

void RefuseTrial(DialogSurface& dlg, Msg message) {
  g_pairDialogResult = 0;
  g_trialLength = 0;
  g_pairLoadFailed = true;
  dlg.MessageBox(message);
}

}  // namespace

void FileDialog::OnBootLoad(PairDialogView& view) {
  if (!ChooseAndTrialLoad(dlg_, view, {&g_bootPath, &g_bootFileName, rid::kPairBootEdit})) return;
  if (!BootImageFits(g_trialLength)) RefuseTrial(dlg_, Msg::kBootTooLarge);
}

void FileDialog::OnAppLoad(PairDialogView& view) {
  if (!ChooseAndTrialLoad(dlg_, view, {&g_appPath, &g_appFileName, rid::kPairAppEdit})) return;
  if (JudgeAppImage(g_pairChipModel, g_trialLength).verdict != ImageFit::kFits)
    RefuseTrial(dlg_, Msg::kImageTooLarge);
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
