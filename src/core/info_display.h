// InfoDisplay: what a running operation shows, and all that the worker, the receive thread
// and the window operations need of a front-end: the information window (brought up to date
// with g_infoText, see info_window.h), the progress bar 1017 with its percentage label 1018,
// the checksum label 1050, and message boxes. The dialog's surface is one (DialogSurface
// adds the controls and the operator's questions); the command line's console is another,
// with no dialog behind it.
//
// Thread rule: as DialogSurface's, every member may be called from any thread.
#pragma once

#include <string>

#include "core/texts.h"

class InfoDisplay {
 public:
  virtual ~InfoDisplay() = default;

  // A box with an OK button, modal, holding only the calling thread; the display composes
  // the text in the language it shows.
  virtual void MessageBox(const Message& text) = 0;

  // Progress bar 1017.
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgressPos(int pos) = 0;
  // The percentage (1018) and checksum (1050) labels.
  virtual void SetLabel(int id, const std::string& text) = 0;

  // Information window 1001: bring it up to date with g_infoText and scroll to the bottom.
  virtual void RefreshInfoWindow() = 0;
};
