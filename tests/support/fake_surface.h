// A scripted DialogSurface for tests: controls are plain maps, message boxes and
// confirmations are recorded and answered from a script, the file chooser returns the
// next scripted choice, and the information window mirrors g_infoText through the same
// delta mechanism a real window uses. Thread-safe: the worker and the receive thread call
// it while the test thread reads it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/dialog_surface.h"
#include "core/info_window.h"

class FakeSurface : public DialogSurface {
 public:
  // One scripted step of the pair dialog: which button, then OK or Cancel closes it.
  using PairScript = std::function<void(PairDialogHandlers&, PairDialogView&)>;

  bool IsChecked(int id) override {
    std::lock_guard<std::mutex> l(m_);
    return checked_[id];
  }
  void SetChecked(int id, bool c) override {
    std::lock_guard<std::mutex> l(m_);
    checked_[id] = c;
    events_.push_back("check:" + std::to_string(id) + "=" + (c ? "1" : "0"));
  }
  std::string Text(int id) override {
    std::lock_guard<std::mutex> l(m_);
    return texts_[id];
  }
  void SetText(int id, const std::string& t) override {
    {
      std::lock_guard<std::mutex> l(m_);
      texts_[id] = t;
      ++changes_;
    }
    cv_.notify_all();
  }
  void Enable(int id, bool e) override {
    std::lock_guard<std::mutex> l(m_);
    disabled_[id] = !e;
  }
  bool IsEnabled(int id) override {
    std::lock_guard<std::mutex> l(m_);
    return !disabled_[id];
  }
  void SetChipList(const std::vector<std::string>& names) override {
    std::lock_guard<std::mutex> l(m_);
    chips_ = names;
  }
  int ChipSelection() override {
    std::lock_guard<std::mutex> l(m_);
    return chip_;
  }
  void SetChipSelection(int index) override {
    std::lock_guard<std::mutex> l(m_);
    chip_ = index;
  }
  // Boxes, questions and filters are kept as documented, in Chinese, whatever the language.
  void MessageBox(const Message& message) override {
    const std::string text = TextOf(message, Language::kChinese);
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> l(m_);
      boxes_.push_back(text);
      events_.push_back("box:" + text);
      ++changes_;
      hook = boxHook_;
    }
    cv_.notify_all();
    // While the "operator" reads the box: the hook runs on the calling thread, as a
    // modal box holds only that thread.
    if (hook) hook(text);
  }
  void SetMessageBoxHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> l(m_);
    boxHook_ = std::move(hook);
  }
  bool Confirm(const Message& message) override {
    const std::string text = TextOf(message, Language::kChinese);
    std::lock_guard<std::mutex> l(m_);
    confirms_.push_back(text);
    events_.push_back("confirm:" + text);
    if (confirmAnswers_.empty()) return false;
    bool a = confirmAnswers_.front();
    confirmAnswers_.pop_front();
    return a;
  }
  FileChoice ChooseFile(Msg filter) override {
    std::lock_guard<std::mutex> l(m_);
    filters_.push_back(TextOf(filter, Language::kChinese));
    events_.push_back("choose");
    if (choices_.empty()) return {};
    FileChoice c = choices_.front();
    choices_.pop_front();
    return c;
  }
  void RunPairDialog(PairDialogHandlers& dialog) override {
    PairScript script;
    {
      std::lock_guard<std::mutex> l(m_);
      ++pairDialogRuns_;
      pairEdits_.clear();
      if (!pairScripts_.empty()) {
        script = pairScripts_.front();
        pairScripts_.pop_front();
      }
    }
    View view(*this);
    if (script) script(dialog, view);
  }
  void SetProgressRange(int low, int high) override {
    std::lock_guard<std::mutex> l(m_);
    rangeLow_ = low;
    rangeHigh_ = high;
  }
  void SetProgressPos(int pos) override {
    {
      std::lock_guard<std::mutex> l(m_);
      progress_ = pos;
      progressHistory_.push_back(pos);
    }
    cv_.notify_all();
  }
  void RefreshInfoWindow() override {
    {
      std::lock_guard<std::mutex> l(m_);
      InfoTextDelta d = TakeInfoTextDelta(cursor_);
      if (d.reset) shown_.clear();
      shown_ += d.text;
      ++changes_;
    }
    cv_.notify_all();
  }

  // Scripting.
  void PushChoice(const std::string& path) {
    std::lock_guard<std::mutex> l(m_);
    FileChoice c;
    c.accepted = true;
    c.path = path;
    // Only '/' separates directories: "dir/fw.bin" has its last slash at 3 and gives "fw.bin",
    // while a path without one is used whole as the file name.
    auto slash = path.find_last_of('/');
    c.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    choices_.push_back(c);
  }
  void PushCancelledChoice() {
    std::lock_guard<std::mutex> l(m_);
    choices_.push_back(FileChoice{});
  }
  void PushConfirm(bool ok) {
    std::lock_guard<std::mutex> l(m_);
    confirmAnswers_.push_back(ok);
  }
  void PushPairScript(PairScript s) {
    std::lock_guard<std::mutex> l(m_);
    pairScripts_.push_back(std::move(s));
  }

  // Inspection.
  std::vector<std::string> boxes() {
    std::lock_guard<std::mutex> l(m_);
    return boxes_;
  }
  void ClearBoxes() {
    std::lock_guard<std::mutex> l(m_);
    // Clears the boxes only; their "box:" entries stay in events_.
    boxes_.clear();
  }
  // MessageBox, SetChecked, Confirm and ChooseFile calls in order: "box:TEXT",
  // "check:ID=0|1", "confirm:TEXT", "choose".
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> l(m_);
    return events_;
  }
  std::vector<std::string> confirms() {
    std::lock_guard<std::mutex> l(m_);
    return confirms_;
  }
  std::vector<std::string> filters() {
    std::lock_guard<std::mutex> l(m_);
    return filters_;
  }
  std::vector<std::string> chipList() {
    std::lock_guard<std::mutex> l(m_);
    return chips_;
  }
  int progress() {
    std::lock_guard<std::mutex> l(m_);
    return progress_;
  }
  std::vector<int> progressHistory() {
    std::lock_guard<std::mutex> l(m_);
    return progressHistory_;
  }
  void ClearProgressHistory() {
    std::lock_guard<std::mutex> l(m_);
    // The current position in progress_ survives, so progress() still returns the last value set.
    progressHistory_.clear();
  }
  std::pair<int, int> progressRange() {
    std::lock_guard<std::mutex> l(m_);
    return {rangeLow_, rangeHigh_};
  }
  // What the information window shows (built from deltas, like a real window).
  std::string shownLog() {
    std::lock_guard<std::mutex> l(m_);
    return shown_;
  }
  int pairDialogRuns() {
    std::lock_guard<std::mutex> l(m_);
    return pairDialogRuns_;
  }
  std::string pairEdit(int id) {
    std::lock_guard<std::mutex> l(m_);
    return pairEdits_[id];
  }

  // Waits (generously) until pred() holds, re-checking on every change of the surface.
  bool WaitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> l(m_);
    while (true) {
      // m_ is not recursive, so the predicate has to run unlocked to be able to use getters such
      // as boxes().
      l.unlock();
      if (pred()) return true;
      l.lock();
      // Tested after the predicate, so even a zero limit evaluates it once.
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // The short timeout makes this a poll as well: a notification sent while the predicate ran
      // unlocked, or a condition that changes without notifying cv_, is noticed on a later pass.
      cv_.wait_for(l, std::chrono::milliseconds(5));
    }
  }

 private:
  class View : public PairDialogView {
   public:
    explicit View(FakeSurface& s) : s_(s) {}
    void SetEditText(int id, const std::string& t) override {
      std::lock_guard<std::mutex> l(s_.m_);
      s_.pairEdits_[id] = t;
    }

   private:
    FakeSurface& s_;
  };

  std::mutex m_;
  std::condition_variable cv_;
  std::map<int, bool> checked_;
  std::map<int, std::string> texts_;
  std::map<int, bool> disabled_;
  std::vector<std::string> chips_;
  // ChipSelection() returns -1 until SetChipSelection is called.
  int chip_ = -1;
  std::vector<std::string> boxes_;
  std::function<void(const std::string&)> boxHook_;
  std::vector<std::string> confirms_;
  std::vector<std::string> events_;
  std::deque<bool> confirmAnswers_;
  std::vector<std::string> filters_;
  std::deque<FileChoice> choices_;
  std::deque<PairScript> pairScripts_;
  std::map<int, std::string> pairEdits_;
  int pairDialogRuns_ = 0;
  int rangeLow_ = 0, rangeHigh_ = 0, progress_ = 0;
  std::vector<int> progressHistory_;
  // Belongs with shown_: both are used under m_ in RefreshInfoWindow, so concurrent refreshes
  // append their deltas one at a time.
  InfoTextCursor cursor_;
  std::string shown_;
  uint64_t changes_ = 0;
};
