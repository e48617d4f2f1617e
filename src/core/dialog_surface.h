// DialogSurface: everything the dialog's logic needs of the main dialog, so that the
// handlers and loaders never touch a widget: the display of a running operation
// (InfoDisplay, which is all the worker and the receive thread see), the controls and the
// operator's questions. Implemented by both toolkits' dialogs (window/window_surface.h) and
// by a scripted fake in the tests.
//
// Thread rule: every member may be called from any thread. An implementation runs the
// call on its window thread and returns when it has been handled (a synchronous window
// message); the window thread itself never waits for the worker or the receiver.
#pragma once

#include <string>
#include <vector>

#include "core/info_display.h"
#include "core/pair_dialog.h"
#include "core/texts.h"

struct FileChoice {
  bool accepted = false;
  std::string path;      // full path, bytes as the file system gives them
  std::string fileName;  // last path component, extension included
};

class DialogSurface : public InfoDisplay {
 public:

  // Controls by resource id.
  virtual bool IsChecked(int id) = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual std::string Text(int id) = 0;
  virtual void SetText(int id, const std::string& text) = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual bool IsEnabled(int id) = 0;

  // Chip list (combo 1000): contents and selected position, -1 for none.
  virtual void SetChipList(const std::vector<std::string>& names) = 0;
  virtual int ChipSelection() = 0;
  virtual void SetChipSelection(int index) = 0;

  // The labels of the display are controls of the dialog.
  void SetLabel(int id, const std::string& text) override { SetText(id, text); }

  // Operator interaction (MessageBox: see InfoDisplay). Confirm has OK and Cancel and
  // answers true for OK, modal, holding only the calling thread. The surface composes the
  // text in the language it shows (core/texts.h).
  virtual bool Confirm(const Message& text) = 0;
  // The standard open-file dialog; the filter's text has the "name|pattern|...|" form.
  virtual FileChoice ChooseFile(Msg filter) = 0;
  // Shows the pair dialog modally; its buttons call dialog's handlers, with a view of
  // the shown dialog for its edits. Returns when OK or Cancel closed it.
  virtual void RunPairDialog(PairDialogHandlers& dialog) = 0;
};
