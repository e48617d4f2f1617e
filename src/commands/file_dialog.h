// FileDialog (dialog 156): choosing and judging the BOOT and APP files of a pair.
// The dialog itself is shown by the surface; these are its four handlers.
#pragma once

#include <cstdint>

class DialogSurface;
class PairDialogView;

// What the dialog leaves for button 1062.
extern int32_t g_pairDialogResult;  // 0 cancelled or refused, 1 accepted, 2 open again
extern bool g_pairLoadFailed;
extern int8_t g_pairChipModel;

class FileDialog {
 public:
  explicit FileDialog(DialogSurface& dlg) : dlg_(dlg) {}
  void OnBootLoad(PairDialogView& view);  // 1065
  void OnAppLoad(PairDialogView& view);   // 1066
  void OnOk();                            // 1; the caller closes the dialog
  void OnCancel();                        // 2, Esc, close box; the caller closes it

 private:
  DialogSurface& dlg_;
};
