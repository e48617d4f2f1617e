// The pair dialog (156) between the logic and a toolkit: the view of its edits while it is
// shown, and its four buttons' handlers. Apart from the surface, so that the handlers'
// header names no message box (a Windows header makes that name a macro).
#pragma once

#include <string>

// The pair dialog (156) as the logic sees it while it is shown.
class PairDialogView {
 public:
  virtual ~PairDialogView() = default;
  virtual void SetEditText(int id, const std::string& text) = 0;
};

// The pair dialog's buttons, which RunPairDialog calls while the dialog is shown.
class PairDialogHandlers {
 public:
  virtual ~PairDialogHandlers() = default;
  virtual void OnBootLoad(PairDialogView& view) = 0;  // 1065
  virtual void OnAppLoad(PairDialogView& view) = 0;   // 1066
  virtual void OnOk() = 0;                            // 1; the caller closes the dialog
  virtual void OnCancel() = 0;                        // 2, Esc, close box; the caller closes it
};
