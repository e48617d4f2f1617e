// FileDialog (dialog 156): choosing and judging the BOOT and APP files of a pair.
// The dialog itself is shown by the surface; these are its four handlers.
#pragma once

#include <cstdint>

#include "core/pair_dialog.h"

class DialogSurface;

// What the dialog leaves for button 1062.
extern int32_t g_pairDialogResult;  // 0 cancelled or refused, 1 accepted, 2 open again
extern bool g_pairLoadFailed;
extern int8_t g_pairChipModel;

class FileDialog : public PairDialogHandlers {
 public:
  explicit FileDialog(DialogSurface& dlg) : dlg_(dlg) {}
  void OnBootLoad(PairDialogView& view) override;
  void OnAppLoad(PairDialogView& view) override;
  void OnOk() override;
  void OnCancel() override;

 private:
  DialogSurface& dlg_;
};
