// DialogSurface: everything the logic needs of the main dialog, so that commands,
// loaders, the worker and the receive thread never touch a widget. Implemented by the
// Qt dialog, by the command-line front-end's headless surface, and by a scripted fake in
// the tests.
//
// Thread rule: every member may be called from any thread. An implementation runs the
// call on its window thread and returns when it has been handled (a synchronous window
// message); the window thread itself never waits for the worker or the receiver.
#pragma once

#include <string>
#include <vector>

#include "core/texts.h"

class FileDialog;

struct FileChoice {
  bool accepted = false;
  std::string path;      // full path, bytes as the file system gives them
  std::string fileName;  // last path component, extension included
};

// The pair dialog (156) as the logic sees it while it is shown.
class PairDialogView {
 public:
  virtual ~PairDialogView() = default;
  virtual void SetEditText(int id, const std::string& text) = 0;
};

class DialogSurface {
 public:
  virtual ~DialogSurface() = default;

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

  // Operator interaction. MessageBox has an OK button; Confirm has OK and Cancel and
  // answers true for OK. Both are modal and hold only the calling thread. The surface
  // composes the text in the language it shows (core/texts.h).
  virtual void MessageBox(const Message& text) = 0;
  virtual bool Confirm(const Message& text) = 0;
  // The standard open-file dialog; the filter's text has the "name|pattern|...|" form.
  virtual FileChoice ChooseFile(Msg filter) = 0;
  // Shows the pair dialog modally; its buttons call dialog's handlers, with a view of
  // the shown dialog for its edits. Returns when OK or Cancel closed it.
  virtual void RunPairDialog(FileDialog& dialog) = 0;

  // Progress bar 1017.
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgressPos(int pos) = 0;

  // Information window 1001: bring it up to date with g_infoText (see info_window.h)
  // and scroll to the bottom.
  virtual void RefreshInfoWindow() = 0;
};
