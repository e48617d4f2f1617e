// The dialog without a window, for the command line: controls are plain state, message
// boxes and log lines go to the reporter as they appear, the file chooser returns the path
// given on the command line, and the confirmation is answered by --yes or on a terminal.
// It also keeps what the run needs to know afterwards: how many boxes were shown, the
// checksum label, the log lines.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/dialog_surface.h"
#include "core/info_window.h"

class Reporter;

// What the open-file dialog answers when path (as typed) is chosen: its full path and its
// file name.
FileChoice ChosenFile(const std::string& path);

class HeadlessSurface : public DialogSurface {
 public:
  enum class ConfirmPolicy {
    kYes,          // --yes
    kAskTerminal,  // stdin is a terminal: ask "[y/N]"
    kRefuse,       // nobody can answer: Cancel
  };

  HeadlessSurface(Reporter& reporter, ConfirmPolicy policy);

  bool IsChecked(int id) override;
  void SetChecked(int id, bool checked) override;
  std::string Text(int id) override;
  void SetText(int id, const std::string& text) override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) override;
  void SetChipList(const std::vector<std::string>& names) override;
  int ChipSelection() override;
  void SetChipSelection(int index) override;
  void MessageBox(const Message& text) override;
  bool Confirm(const Message& text) override;
  FileChoice ChooseFile(Msg filter) override;
  void RunPairDialog(PairDialogHandlers& dialog) override;
  void SetProgressRange(int low, int high) override;
  void SetProgressPos(int pos) override;
  void RefreshInfoWindow() override;

  // The file the next open-file dialog returns, once; without one it is cancelled.
  void SetNextFile(const std::string& path);
  // The pair dialog's files: the first time it opens, 1065 with boot, 1066 with app, OK.
  // Opened again (a file was refused), it is cancelled: the files cannot change.
  void SetPairFiles(const std::string& boot, const std::string& app);

  int messageBoxCount();
  // The text of the last message box in English (the catalogue's words), for the record.
  std::string lastMessageInEnglish();
  int pairDialogRuns();
  // The confirmation was asked and nobody could answer it (kRefuse).
  bool confirmUnanswered();

 private:
  class PairView;

  Reporter& reporter_;
  const ConfirmPolicy policy_;
  std::mutex mutex_;
  std::map<int, bool> checked_;
  std::map<int, std::string> texts_;
  std::map<int, bool> disabled_;
  std::vector<std::string> chipNames_;
  int chip_ = -1;
  std::string nextFile_;
  bool hasNextFile_ = false;
  std::string pairBoot_, pairApp_;
  int pairRuns_ = 0;
  int boxes_ = 0;
  std::string lastMessageInEnglish_;
  bool confirmUnanswered_ = false;
  InfoTextCursor cursor_;
};
