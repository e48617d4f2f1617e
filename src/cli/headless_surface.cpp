/*
 * Keeps the state of a dialog's controls in memory and answers its prompts from preset values or
 * through the reporter. State that changes after construction is guarded by mutex_, which is not
 * recursive, so code holding it must not call another locking method. File choices pass through
 * one slot: SetNextFile fills it and ChooseFile empties it. RunPairDialog uses the same slot for
 * both its files, so SetPairFiles has to come before it.
 */
#include "cli/headless_surface.h"

#include <filesystem>

#include "cli/reporter.h"
#include "commands/file_dialog.h"
#include "core/resource_ids.h"
#include "core/texts.h"
#include "core/utf8_path.h"

// Gives the pair handlers a view to write to; the texts they set are dropped.
class HeadlessSurface::PairView : public PairDialogView {
 public:
  void SetEditText(int, const std::string&) override {}
};

HeadlessSurface::HeadlessSurface(Reporter& reporter, ConfirmPolicy policy)
    : reporter_(reporter), policy_(policy) {}

bool HeadlessSurface::IsChecked(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] inserts false for an id not seen before, so even this read changes the map and
  // needs the lock.
  return checked_[id];
}

void HeadlessSurface::SetChecked(int id, bool checked) {
  std::lock_guard<std::mutex> lock(mutex_);
  checked_[id] = checked;
}

std::string HeadlessSurface::Text(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_[id];
}

void HeadlessSurface::SetText(int id, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  texts_[id] = text;
}

void HeadlessSurface::Enable(int id, bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored inverted so that the map's default, false, means enabled for a control nobody has
  // touched.
  disabled_[id] = !enabled;
}

bool HeadlessSurface::IsEnabled(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !disabled_[id];
}

void HeadlessSurface::SetChipList(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  chipNames_ = names;
}

int HeadlessSurface::ChipSelection() {
  std::lock_guard<std::mutex> lock(mutex_);
  return chip_;
}

void HeadlessSurface::SetChipSelection(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  chip_ = index;
}

void HeadlessSurface::MessageBox(const Message& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++boxes_;
  // The record's words for it, whatever the language shown: the catalogue's English.
  std::string english = TextOf(text, Language::kEnglish);
  while (english.ends_with("\r\n")) english.resize(english.size() - 2);
  // Only line ends at the tail are gone: "a\r\nb\r\n\r\n" is kept as "a\r\nb".
  lastMessageInEnglish_ = english;
  // Under the lock, so that boxes and log lines keep the order in which they were shown.
  reporter_.Message(TextOf(text), MessageId(text.id));
}

// Runs without the lock while the terminal is asked, so other threads can still log and report
// progress. Only kRefuse reaches the code after the switch: a typed "no" returns false without
// setting confirmUnanswered_, which keeps a refusal apart from a question nobody could answer.
bool HeadlessSurface::Confirm(const Message& question) {
  const std::string text = TextOf(question);
  switch (policy_) {
    case ConfirmPolicy::kYes:
      return true;
    case ConfirmPolicy::kAskTerminal: {
      const std::string answer = reporter_.Ask(text + " [y/N]");
      return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
    }
    case ConfirmPolicy::kRefuse:
      reporter_.Note(text + " [y/N]: no terminal to answer on, taken as Cancel");
      break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  confirmUnanswered_ = true;
  return false;
}

FileChoice ChosenFile(const std::string& path) {
  namespace fs = std::filesystem;
  // The dialog hands over a full path; the file name keeps the bytes the user typed.
  std::error_code ec;
  const fs::path given = PathFromUtf8(path);
  // Works on the name alone, so a file that does not exist is still accepted here. In /work,
  // "fw/a.hex" gives the path "/work/fw/a.hex" and the file name "a.hex"; on an error the path
  // stays as typed.
  const fs::path full = fs::absolute(given, ec);
  FileChoice choice;
  choice.accepted = true;
  choice.path = ec ? path : Utf8FromPath(full);
  choice.fileName = Utf8FromPath(given.filename());
  return choice;
}

FileChoice HeadlessSurface::ChooseFile(Msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasNextFile_) return {};
  // Cleared on use, so a second dialog is cancelled instead of getting the same file again.
  hasNextFile_ = false;
  return ChosenFile(nextFile_);
}

void HeadlessSurface::RunPairDialog(PairDialogHandlers& dialog) {
  std::string boot, app;
  int run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counter and paths are copied under the lock, which is released before the handlers run,
    // because they may call back into locking methods such as ChooseFile.
    run = ++pairRuns_;
    boot = pairBoot_;
    app = pairApp_;
  }
  if (run > 1) {
    dialog.OnCancel();
    return;
  }
  PairView view;
  // The slot must be filled before the handler that chooses from it. Setting app next also
  // overwrites a boot path that OnBootLoad left unused.
  SetNextFile(boot);
  dialog.OnBootLoad(view);
  SetNextFile(app);
  dialog.OnAppLoad(view);
  {
    // A handler that refused before choosing leaves its file unused; it must not be
    // taken by a later dialog.
    std::lock_guard<std::mutex> lock(mutex_);
    hasNextFile_ = false;
  }
  dialog.OnOk();
}

void HeadlessSurface::SetProgressRange(int, int) {}

void HeadlessSurface::SetProgressPos(int pos) {
  std::lock_guard<std::mutex> lock(mutex_);
  reporter_.Progress(pos);
}

void HeadlessSurface::RefreshInfoWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  const InfoTextDelta delta = TakeInfoTextDelta(cursor_);
  size_t begin = 0;
  for (const InfoTextPiece& piece : delta.pieces) {
    // piece.end is an offset into delta.text, not a length: ends 5 and 12 give the ranges 0 to 5
    // and 5 to 12.
    const std::string_view text(delta.text.data() + begin, piece.end - begin);
    begin = piece.end;
    // A line is logged once its "\r\n" is found within the same piece: "a\r\n\r\nb\r\n" logs "a"
    // and "b".
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
      // A text that ends in "\r\n" itself gets a second one from the window operation;
      // the terminal shows no empty line for it.
      if (end == start) continue;
      reporter_.Log(std::string(text.substr(start, end - start)), piece.id);
    }
  }
}

void HeadlessSurface::SetNextFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  nextFile_ = path;
  hasNextFile_ = true;
}

// Both paths change under one lock, so RunPairDialog cannot see a new boot with an old app.
void HeadlessSurface::SetPairFiles(const std::string& boot, const std::string& app) {
  std::lock_guard<std::mutex> lock(mutex_);
  pairBoot_ = boot;
  pairApp_ = app;
}

int HeadlessSurface::messageBoxCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

std::string HeadlessSurface::lastMessageInEnglish() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastMessageInEnglish_;
}

// Counts cancelled openings too, so a value above 1 means the dialog was opened again.
int HeadlessSurface::pairDialogRuns() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pairRuns_;
}

// Once set it stays set for the life of the surface.
bool HeadlessSurface::confirmUnanswered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return confirmUnanswered_;
}
