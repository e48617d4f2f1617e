// WindowSurface's rules, the same for both toolkits, driven through a scripted toolkit:
// closing and its question, the upgrade confirmation, a dropped file, the chooser's title
// and folder, and answers from the snapshot once closing began.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <thread>

#include "core/resource_ids.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "window/dialog_ledger.h"
#include "window/window_surface.h"
#include "window/window_texts.h"

namespace {

class MemoryStore : public FolderStore {
 public:
  std::string Load(FolderKind kind) override { return folders[kind]; }
  void Save(FolderKind kind, const std::string& folder) override { folders[kind] = folder; }
  std::map<FolderKind, std::string> folders;
};

// The toolkit's part as plain data; everything runs on the test's thread, which is the
// window thread.
class ScriptedWindow : public WindowSurface {
 public:
  ScriptedWindow() : WindowSurface(std::make_unique<MemoryStore>()) {}

  using WindowSurface::CreateSession;
  using WindowSurface::StartSession;

  std::map<int, bool> checked, enabled;
  std::map<int, std::string> texts;
  int chip = -1;
  std::vector<std::string> messages, confirmations;
  std::vector<WindowQuestion> questions;
  std::function<int(const WindowQuestion&)> answer = [](const WindowQuestion&) { return -1; };
  std::vector<OpenChooserRequest> choosers;
  FileChoice chosen;
  std::vector<std::optional<PairPreset>> pairs;
  int closingBegan = 0;

 protected:
  bool OnWindowThread() const override { return std::this_thread::get_id() == windowThread_; }
  void CallOnWindowThread(const std::function<void()>&) override {
    ADD_FAILURE() << "no call from another thread expected here";
  }
  void WakePump() override {}
  void PumpUntil(const std::atomic<bool>& done) override {
    while (!done.load()) std::this_thread::yield();
  }
  std::vector<int> ControlIds() const override {
    return {rid::kModeIap, rid::kSourcePair, rid::kCountEdit, rid::kReadChecksum};
  }
  bool ReadChecked(int id) override { return checked[id]; }
  void WriteChecked(int id, bool value) override { checked[id] = value; }
  std::string ReadText(int id) override { return texts[id]; }
  void WriteText(int id, const std::string& text) override { texts[id] = text; }
  bool ReadEnabled(int id) override { return enabled[id]; }
  void WriteEnabled(int id, bool value) override { enabled[id] = value; }
  void FillChipList(const std::vector<std::string>&) override {}
  int ReadChipIndex() override { return chip; }
  void SelectChip(int index) override { chip = index; }
  void WriteProgressRange(int, int) override {}
  void WriteProgressPos(int) override {}
  void AppendLog(const std::string&, bool) override {}
  std::string ShownLogText() override { return {}; }
  void ShowStatus(const std::string&, const std::string&) override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  bool ShowConfirmation(const std::string& text) override {
    confirmations.push_back(text);
    return false;
  }
  int ShowQuestion(const WindowQuestion& question) override {
    questions.push_back(question);
    return answer(question);
  }
  FileChoice ShowOpenChooser(const OpenChooserRequest& request) override {
    choosers.push_back(request);
    return chosen;
  }
  std::string ShowSaveChooser(const SaveChooserRequest&) override { return {}; }
  void ShowPairDialog(PairDialogHandlers&, const std::optional<PairPreset>& preset) override {
    pairs.push_back(preset);
  }
  void OnClosingBegan() override { ++closingBegan; }

 private:
  std::thread::id windowThread_ = std::this_thread::get_id();
};

class WindowSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProcessState(); }
  void TearDown() override { ResetProcessState(); }
};

TEST_F(WindowSurfaceTest, ClosingAsksOnlyDuringAnOperationAndTheQuestionGoesWithIt) {
  struct Case {
    const char* name;
    bool busy, upgrade;
    int answer;          // the operator's, -1 for none
    bool endsMeanwhile;  // the operation ends while the question is up
    bool closes;
  };
  const Case cases[] = {
      {"idle", false, false, -1, false, true},
      {"busy, keep running", true, false, 1, false, false},
      {"busy, quit", true, false, 0, false, true},
      {"upgrade, quit", true, true, 0, false, true},
      {"busy, Esc", true, false, -1, false, false},
      // Withdrawn: the window stays (nothing lost) and closes at once the next time.
      {"operation ends meanwhile", true, false, -1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    ScriptedWindow window;
    SetWorkState(c.busy ? WS_CHECKSUM_WAIT : WS_IDLE);
    g_busyFirmwareUpgrade = c.upgrade ? 1 : 0;
    bool stillNeededWhileUp = false;
    window.answer = [&](const WindowQuestion& q) {
      EXPECT_TRUE(window.asking());
      stillNeededWhileUp = q.stillNeeded();
      if (c.endsMeanwhile) SetWorkState(WS_IDLE);
      return q.stillNeeded() ? c.answer : -1;
    };
    EXPECT_EQ(window.RequestClose(), c.closes);
    EXPECT_EQ(window.closing(), c.closes);
    EXPECT_EQ(window.closingBegan, c.closes ? 1 : 0);
    ASSERT_EQ(window.questions.size(), c.busy ? 1u : 0u);
    if (c.busy) {
      const WindowQuestion& q = window.questions[0];
      EXPECT_TRUE(stillNeededWhileUp);
      EXPECT_EQ(q.buttons, (std::vector<std::string>{"退出", "继续操作"}));
      EXPECT_EQ(q.safeIndex, 1);  // Enter and Esc go on
      EXPECT_EQ(q.text.find("无法使用") != std::string::npos, c.upgrade) << q.text;
    }
    if (c.endsMeanwhile) {
      EXPECT_TRUE(window.RequestClose());  // idle now: no second question
      EXPECT_EQ(window.questions.size(), 1u);
    }
    SetWorkState(WS_IDLE);
  }
}

TEST_F(WindowSurfaceTest, UpgradeConfirmationNamesTheFileInOnePass) {
  ScriptedWindow window;
  g_upgradePath = "/tmp/fw%1x%2.bin";
  g_upgradeLength = 5000;
  EXPECT_FALSE(window.Confirm(Msg::kUpgradeConfirm));
  ASSERT_EQ(window.confirmations.size(), 1u);
  EXPECT_EQ(window.confirmations[0],
            "请确认是否要进行烧录器固件升级！！！\n\n文件：/tmp/fw%1x%2.bin\n固件数据：5000 字节");
  // Any other confirmation is shown as it is.
  window.Confirm(Msg::kBusy);
  EXPECT_EQ(window.confirmations[1], "程序正在执行，请稍等！");
}

TEST_F(WindowSurfaceTest, ChooserIsTitledForItsCommandAndOpensInTheLastFolder) {
  TempDir dir;
  ScriptedWindow window;
  window.CreateSession(MakeDeviceChoice("sim"), Timing{});
  ASSERT_TRUE(window.StartSession());
  window.chip = 2;
  window.chosen = FileChoiceFor(dir.WriteText("abc.bin", "abc"));
  window.OnControlClicked(rid::kLoadFirmware);
  window.OnControlClicked(rid::kLoadFirmware);
  ASSERT_EQ(window.choosers.size(), 2u);
  EXPECT_EQ(window.choosers[0].title, "选择MCU固件文件");
  EXPECT_EQ(window.choosers[0].filter,
            "HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|");
  EXPECT_EQ(window.choosers[0].folder, "");
  EXPECT_EQ(window.choosers[1].folder, dir.path());
  EXPECT_EQ(window.ChooserTitle(), "打开");  // no command running
  window.StopSession();
}

TEST_F(WindowSurfaceTest, ADroppedFileLoadsOrAsksWhichOfThePair) {
  TempDir dir;
  const std::string file = dir.WriteText("固件.bin", "abc");
  ScriptedWindow window;
  window.CreateSession(MakeDeviceChoice("sim"), Timing{});
  ASSERT_TRUE(window.StartSession());
  window.chip = 2;

  window.HandleDrop({file, file}, false);  // two at once: refused
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0], "请一次只拖入一个文件。");

  window.HandleDrop({file}, false);  // the load, with the chooser answering the file
  EXPECT_TRUE(window.choosers.empty());
  EXPECT_EQ(window.texts[rid::kFirmwarePath], file);

  window.checked[rid::kSourcePair] = true;
  window.answer = [](const WindowQuestion&) { return 1; };  // APP
  window.HandleDrop({file}, true);
  ASSERT_EQ(window.questions.size(), 1u);
  EXPECT_EQ(window.questions[0].text, "把 固件.bin 作为BOOT文件还是APP文件载入？");
  EXPECT_EQ(window.questions[0].safeIndex, 2);
  ASSERT_EQ(window.pairs.size(), 1u);
  ASSERT_TRUE(window.pairs[0].has_value());
  EXPECT_EQ(window.pairs[0]->button, rid::kPairAppLoad);
  EXPECT_EQ(window.pairs[0]->path, file);

  window.answer = [](const WindowQuestion&) { return 2; };  // cancelled: nothing opens
  window.HandleDrop({file}, true);
  EXPECT_EQ(window.pairs.size(), 1u);
  window.StopSession();
}

TEST_F(WindowSurfaceTest, OtherThreadsGetTheSnapshotOnceClosingBegan) {
  ScriptedWindow window;
  window.checked[rid::kModeIap] = true;
  window.enabled[rid::kReadChecksum] = true;
  window.texts[rid::kCountEdit] = "123";
  window.chip = 3;
  ASSERT_TRUE(window.RequestClose());
  window.checked[rid::kModeIap] = false;  // what the widgets do afterwards does not count
  bool iap = false, enabled = false;
  std::string count;
  int chip = -1;
  FileChoice file;
  std::thread other([&] {
    iap = window.IsChecked(rid::kModeIap);
    enabled = window.IsEnabled(rid::kReadChecksum);
    count = window.Text(rid::kCountEdit);
    chip = window.ChipSelection();
    file = window.ChooseFile(Msg::kFilterHexFirst);
    window.SetText(rid::kCountEdit, "999");  // dropped
    window.MessageBox(Msg::kBusy);
  });
  other.join();
  EXPECT_TRUE(iap);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(count, "123");
  EXPECT_EQ(chip, 3);
  EXPECT_FALSE(file.accepted);
  EXPECT_EQ(window.texts[rid::kCountEdit], "123");
  EXPECT_TRUE(window.messages.empty());
}

// The dialog's ledger as its options ask, wired once for both toolkits: opened at start,
// said at start when it cannot be, and none at all with --no-ledger.
TEST_F(WindowSurfaceTest, TheLedgerIsOpenedAtStartOrItsFailureIsSaid) {
  TempDir dir;
  const std::string blocked = dir.path() + "/not-a-folder";
  std::FILE* f = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const auto tell = [](const Message&) {};
  {
    ScriptedWindow window;
    const std::string refusal =
        ConnectDialogLedger(window, "sqlite:" + blocked + "/ledger.db", false, "line-1", tell);
    const std::string head = "--ledger: ", tail = " (mend it, or name another with --ledger)";
    ASSERT_GT(refusal.size(), head.size() + tail.size()) << refusal;
    EXPECT_EQ(refusal.substr(0, head.size()), head) << refusal;
    EXPECT_EQ(refusal.substr(refusal.size() - tail.size()), tail) << refusal;
    EXPECT_EQ(window.offlineLedger(), nullptr);
  }
  {
    ScriptedWindow window;
    EXPECT_EQ(
        ConnectDialogLedger(window, "sqlite:" + dir.path() + "/ledger.db", false, "line-1", tell),
        "");
    EXPECT_NE(window.offlineLedger(), nullptr);
  }
  {
    ScriptedWindow window;
    EXPECT_EQ(ConnectDialogLedger(window, "sqlite:" + blocked + "/ledger.db", true, "line-1", tell),
              "");
    EXPECT_EQ(window.offlineLedger(), nullptr) << "--no-ledger opens nothing";
  }
}

}  // namespace
