// The BOOT/APP pair: the pair dialog's handlers, the re-open loop of button 1062 and the
// composition of both images into the chip image.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands_fixture.h"

namespace {

const std::string kHexFirst = "HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|";
const std::string kBootTooLarge = "BOOT文件大小超过限制！！！\r\n";
const std::string kAppTooLarge = "APP文件大小超过限制！！！\r\n";
const std::string kNoIap = "TQ3K500X、TQ3K50017不支持IAP！！！\r\n";
const std::string kUnsupported = "文件类型不支持！！！\r\n";
const std::string kNoImage = "请选择需要下载的文件！";

class PairLoadTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    ClickBox(1061);
    ASSERT_TRUE(dlg.IsChecked(1061));
  }

  // One showing of the pair dialog: BOOT file (if any), APP file (if any), then OK.
  void ScriptPair(const std::string& bootPath, const std::string& appPath, bool ok = true) {
    if (!bootPath.empty()) dlg.PushChoice(bootPath);
    if (!appPath.empty()) dlg.PushChoice(appPath);
    const bool boot = !bootPath.empty(), app = !appPath.empty();
    dlg.PushPairScript([boot, app, ok](PairDialogHandlers& d, PairDialogView& v) {
      if (boot) d.OnBootLoad(v);
      if (app) d.OnAppLoad(v);
      if (ok)
        d.OnOk();
      else
        d.OnCancel();
    });
  }
};

TEST_F(PairLoadTest, RefusedWithoutThePairSourceBox) {
  ClickBox(1053);
  logic.OnLoadPair();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"请确认是否需要同时下载boot文件与APP文件！"});
  EXPECT_EQ(dlg.pairDialogRuns(), 0);
}

TEST_F(PairLoadTest, ComposesBootAndAppAndTheDownloadSendsIt) {
  SelectChip(2);
  const auto boot = PatternBytes(100, 1);
  const auto app = PatternBytes(200, 2);
  const std::string bootPath = WriteFile("boot.bin", boot);
  const std::string appPath = WriteFile("application.bin", app);
  ScriptPair(bootPath, appPath);
  logic.OnLoadPair();

  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(dlg.filters(), (std::vector<std::string>{kHexFirst, kHexFirst}));
  EXPECT_EQ(dlg.pairEdit(1023), bootPath);
  EXPECT_EQ(dlg.pairEdit(1060), appPath);
  EXPECT_EQ(g_pairChipModel, 2);
  EXPECT_EQ(dlg.Text(1060), bootPath);
  EXPECT_EQ(dlg.Text(1067), appPath);
  EXPECT_EQ(g_bootLength, 100);
  EXPECT_EQ(g_appLength, 200);
  EXPECT_EQ(g_imageLength, 1736);
  EXPECT_EQ(g_bytesLeft.load(), 1736);

  std::vector<uint8_t> expected(1736 + 16, 0);
  std::copy(boot.begin(), boot.end(), expected.begin());
  std::copy(app.begin(), app.end(), expected.begin() + 1536);
  EXPECT_EQ(Bytes(g_imageBuffer, expected.size()), expected);

  const std::string digits = CrcDigits(ReferenceCrc(expected.data(), 1736));
  EXPECT_EQ(dlg.Text(1050), "校验和：" + digits);
  EXPECT_EQ(dlg.shownLog(), Line("  APP校验和：" + digits));

  // The download sends the composed 1736 bytes under the APP file's name.
  logic.OnOnlineProgram();
  EXPECT_EQ(GetWorkState(), WS_PROGRAM_START);
  EXPECT_EQ(g_bytesLeft.load(), 1736);
  EXPECT_EQ(g_blocksTotal.load(), 7);
  const uint16_t crc = ReferenceCrc(expected.data(), 1736);
  const std::vector<uint8_t> record = {0x1F,
                                       0x00,
                                       'n',
                                       'o',
                                       'i',
                                       't',
                                       'a',
                                       'c',
                                       'i',
                                       'l',
                                       'p',
                                       'p',
                                       'a',
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       11,
                                       0xC8,
                                       0x06,
                                       static_cast<uint8_t>(crc),
                                       static_cast<uint8_t>(crc >> 8)};
  EXPECT_EQ(Record(23), record);
}

TEST_F(PairLoadTest, BootLimitIs1536Bytes) {
  SelectChip(4);
  dlg.PushChoice(WriteFile("b1536.bin", PatternBytes(1536, 3)));
  dlg.PushChoice(WriteFile("b1537.bin", PatternBytes(1537, 3)));
  dlg.PushPairScript([&](PairDialogHandlers& d, PairDialogView& v) {
    d.OnBootLoad(v);
    EXPECT_FALSE(g_pairLoadFailed);
    EXPECT_EQ(g_trialLength, 1536);
    EXPECT_TRUE(dlg.boxes().empty());
    d.OnBootLoad(v);
    EXPECT_TRUE(g_pairLoadFailed);
    EXPECT_EQ(g_trialLength, 0);
    EXPECT_EQ(g_pairDialogResult, 0);
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kBootTooLarge});
    d.OnCancel();
  });
  logic.OnLoadPair();
  EXPECT_EQ(g_pairDialogResult, 0);
}

struct AppCase {
  int model;
  int size;
  bool accepted;
};

TEST_F(PairLoadTest, AppLimitsPerModel) {
  const std::vector<AppCase> cases = {{4, 6656, true},   {4, 6657, false}, {3, 14848, true},
                                      {3, 14849, false}, {2, 14848, true}, {2, 14849, false},
                                      {5, 14848, true},  {5, 14849, false}};
  for (const AppCase& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.model) + " size " + std::to_string(c.size));
    SelectChip(c.model);
    dlg.ClearBoxes();
    dlg.PushChoice(WriteFile("app.bin", PatternBytes(static_cast<size_t>(c.size), 4)));
    dlg.PushPairScript([](PairDialogHandlers& d, PairDialogView& v) {
      d.OnAppLoad(v);
      d.OnCancel();
    });
    logic.OnLoadPair();
    EXPECT_EQ(g_pairLoadFailed, !c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(dlg.boxes().empty());
      EXPECT_EQ(g_trialLength, c.size);
    } else {
      EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kAppTooLarge});
      EXPECT_EQ(g_trialLength, 0);
    }
  }
}

TEST_F(PairLoadTest, LoaderFailuresCountAsSizeRefusals) {
  SelectChip(2);
  dlg.PushChoice(MissingPath("none.hex"));
  dlg.PushChoice(WriteText("noend.hex", ":0100000011EE\n"));
  dlg.PushChoice(WriteText("empty.bin", ""));
  dlg.PushPairScript([](PairDialogHandlers& d, PairDialogView& v) {
    d.OnBootLoad(v);
    d.OnAppLoad(v);
    d.OnAppLoad(v);
    d.OnCancel();
  });
  logic.OnLoadPair();
  EXPECT_EQ(dlg.boxes(), (std::vector<std::string>{kBootTooLarge, kAppTooLarge, kAppTooLarge}));
}

// Mend: TQ3K500X and TQ3K50017 take no pair. Both load buttons refuse, and so does OK,
// also when earlier paths (chosen for another model) are stored: nothing is composed.
TEST_F(PairLoadTest, ModelsWithoutIapRefuseTheLoadsAndOk) {
  for (int model : {0, 1}) {
    SCOPED_TRACE("model " + std::to_string(model));
    SelectChip(model);
    dlg.ClearBoxes();
    dlg.PushPairScript([](PairDialogHandlers& d, PairDialogView& v) {
      d.OnBootLoad(v);
      d.OnAppLoad(v);
      EXPECT_FALSE(g_pairLoadFailed);
      d.OnOk();
    });
    logic.OnLoadPair();
    EXPECT_EQ(dlg.boxes(), (std::vector<std::string>{kNoIap, kNoIap, kNoIap}));
    EXPECT_EQ(g_pairDialogResult, 0);
    EXPECT_EQ(g_imageLength, 0);
    EXPECT_EQ(dlg.shownLog(), "");
    EXPECT_TRUE(dlg.filters().empty());  // no file dialog opened
  }

  // A pair composed for TQ3K7001; the chip is switched and the dialog accepted at once
  // with the stored paths.
  SelectChip(2);
  ScriptPair(WriteFile("b.bin", PatternBytes(100, 30)), WriteFile("a.bin", PatternBytes(200, 31)));
  logic.OnLoadPair();
  ASSERT_EQ(g_imageLength, 1736);
  const auto image = Bytes(g_imageBuffer, 4096);
  const std::string label = dlg.Text(1050), bootEdit = dlg.Text(1060), appEdit = dlg.Text(1067);
  dlg.ClearBoxes();
  SelectChip(0);
  ScriptPair("", "");
  logic.OnLoadPair();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kNoIap});
  EXPECT_EQ(g_pairDialogResult, 0);
  EXPECT_EQ(g_imageLength, 1736);
  EXPECT_EQ(Bytes(g_imageBuffer, 4096), image);
  EXPECT_EQ(dlg.Text(1050), label);
  EXPECT_EQ(dlg.Text(1060), bootEdit);
  EXPECT_EQ(dlg.Text(1067), appEdit);
}

// Mend: a pair is composed for the model selected when it was loaded. A download of it
// after the chip was switched is refused (TQ3K500X and TQ3K50017 with their no-IAP text,
// other models with a request to load the pair again) and nothing is started; switched
// back, it downloads again. A single image loaded afterwards is not a pair.
TEST_F(PairLoadTest, DownloadOfAPairComposedForAnotherModelIsRefused) {
  const std::string kReload = "芯片型号已更改，请重新载入boot文件与APP文件！";
  SelectChip(2);
  ScriptPair(WriteFile("b.bin", PatternBytes(100, 32)), WriteFile("a.bin", PatternBytes(200, 33)));
  logic.OnLoadPair();
  ASSERT_EQ(g_imageLength, 1736);

  const struct {
    int model;
    std::string box;
  } cases[] = {{0, kNoIap}, {1, kNoIap}, {3, kReload}, {4, kReload}, {5, kReload}};
  for (const auto& c : cases) {
    for (int button : {1031, 1047}) {
      SCOPED_TRACE("model " + std::to_string(c.model) + " button " + std::to_string(button));
      SelectChip(c.model);
      dlg.ClearBoxes();
      ResetInfoText();
      ASSERT_TRUE(logic.OnCommand(button));
      EXPECT_EQ(dlg.boxes(), std::vector<std::string>{c.box});
      EXPECT_EQ(GetWorkState(), WS_IDLE);
      EXPECT_EQ(g_busyOnlineProgram.load() + g_busyOfflineUpdate.load(), 0u);
      EXPECT_EQ(InfoTextSnapshot(), "");
    }
  }

  // The model it was composed for still takes it, whatever the source box shows.
  SelectChip(2);
  ClickBox(1053);
  dlg.ClearBoxes();
  logic.OnOnlineProgram();
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(GetWorkState(), WS_PROGRAM_START);
  g_workState.store(WS_IDLE);

  // A single image replaces the pair; it downloads to the model it was loaded for.
  SelectChip(4);
  LoadChipImage(WriteText("abc.bin", "abc"));
  logic.OnOnlineProgram();
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(GetWorkState(), WS_PROGRAM_START);
}

TEST_F(PairLoadTest, OkAfterAFailedLoadOpensTheDialogAgain) {
  SelectChip(4);
  const auto app = PatternBytes(300, 5);
  ScriptPair("", WriteFile("big.bin", PatternBytes(6657, 5)));
  ScriptPair("", WriteFile("app.bin", app));
  logic.OnLoadPair();
  EXPECT_EQ(dlg.pairDialogRuns(), 2);
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kAppTooLarge});
  EXPECT_FALSE(g_pairLoadFailed);
  EXPECT_EQ(g_pairDialogResult, 1);
  EXPECT_EQ(g_imageLength, 1836);
  EXPECT_EQ(Bytes(g_imageBuffer + 1536, 300), app);
}

TEST_F(PairLoadTest, ShortPathIsASilentFailure) {
  SelectChip(2);
  dlg.PushChoice("ab");
  dlg.PushPairScript([](PairDialogHandlers& d, PairDialogView& v) {
    d.OnBootLoad(v);
    EXPECT_TRUE(g_pairLoadFailed);
    d.OnOk();
  });
  ScriptPair("", "", false);
  logic.OnLoadPair();
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(g_bootPath, "ab");
  EXPECT_EQ(dlg.pairEdit(1023), "");
  EXPECT_EQ(dlg.pairDialogRuns(), 2);
}

TEST_F(PairLoadTest, CancelKeepsEverything) {
  SelectChip(2);
  ScriptPair(WriteFile("b.bin", PatternBytes(100, 6)), WriteFile("a.bin", PatternBytes(200, 7)));
  logic.OnLoadPair();
  ASSERT_EQ(g_imageLength, 1736);
  const auto image = Bytes(g_imageBuffer, 4096);
  const std::string bootEdit = dlg.Text(1060), appEdit = dlg.Text(1067);
  const std::string label = dlg.Text(1050);

  ScriptPair(WriteFile("b2.bin", PatternBytes(50, 8)), WriteFile("a2.bin", PatternBytes(70, 9)),
             false);
  logic.OnLoadPair();
  EXPECT_EQ(g_pairDialogResult, 0);
  EXPECT_EQ(g_imageLength, 1736);
  EXPECT_EQ(Bytes(g_imageBuffer, 4096), image);
  EXPECT_EQ(dlg.Text(1060), bootEdit);
  EXPECT_EQ(dlg.Text(1067), appEdit);
  EXPECT_EQ(dlg.Text(1050), label);
  EXPECT_EQ(g_bootLength, 100);
  EXPECT_EQ(g_appLength, 200);
}

// A dialog that closes without OK or Cancel counts as cancelled and never loops.
TEST_F(PairLoadTest, DialogClosedWithoutAnswerCountsAsCancel) {
  g_pairDialogResult = 2;
  logic.OnLoadPair();  // no script: the dialog closes at once
  EXPECT_EQ(dlg.pairDialogRuns(), 1);
  EXPECT_EQ(g_pairDialogResult, 0);
  EXPECT_EQ(g_imageLength, 0);
}

TEST_F(PairLoadTest, RefusedBootThenAcceptedAppStillComposesTheBoot) {
  SelectChip(2);
  const auto boot = PatternBytes(1537, 10);
  const auto app = PatternBytes(64, 11);
  ScriptPair(WriteFile("boot.bin", boot), WriteFile("app.bin", app));
  logic.OnLoadPair();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kBootTooLarge});
  EXPECT_EQ(g_pairDialogResult, 1);
  EXPECT_EQ(g_bootLength, 1537);
  // Mend: the over-long BOOT image is cut at 1536 bytes and the APP image stays whole.
  EXPECT_EQ(Bytes(g_imageBuffer, 1536), std::vector<uint8_t>(boot.begin(), boot.begin() + 1536));
  EXPECT_EQ(Bytes(g_imageBuffer + 1536, 64), app);
  EXPECT_EQ(g_imageLength, 1600);
}

// Mend: a stored path that is skipped at composition counts as an empty image.
TEST_F(PairLoadTest, SkippedPathsCountAsEmpty) {
  SelectChip(2);
  const auto boot = PatternBytes(100, 12);
  const auto app = PatternBytes(200, 13);
  ScriptPair(WriteFile("boot.bin", boot), WriteFile("app.bin", app));
  logic.OnLoadPair();
  ASSERT_EQ(g_imageLength, 1736);

  // An unsupported BOOT file is refused but stays stored; the APP load clears the failure.
  const std::string txt = WriteText("boot.txt", "x");
  ScriptPair(txt, WriteFile("app.bin", app));
  logic.OnLoadPair();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kUnsupported});
  EXPECT_EQ(g_bootPath, txt);
  EXPECT_EQ(dlg.Text(1060), txt);
  EXPECT_EQ(g_bootLength, 0);
  EXPECT_EQ(Bytes(g_imageBuffer, 1536), std::vector<uint8_t>(1536, 0));
  EXPECT_EQ(Bytes(g_imageBuffer + 1536, 200), app);
  EXPECT_EQ(g_imageLength, 1736);

  // An unsupported APP path leaves no APP image to compose: refused like a failed reload
  // (see AppReloadFailureLeavesNoImage), and no image is left ready.
  // (The APP refusal comes first here, so that the BOOT load clears the failure.)
  const std::string label = dlg.Text(1050);
  dlg.ClearBoxes();
  dlg.PushChoice(WriteText("app.txt", "y"));
  dlg.PushChoice(WriteFile("boot.bin", boot));
  dlg.PushPairScript([](PairDialogHandlers& d, PairDialogView& v) {
    d.OnAppLoad(v);
    d.OnBootLoad(v);
    d.OnOk();
  });
  logic.OnLoadPair();
  EXPECT_EQ(dlg.pairDialogRuns(), 3);
  EXPECT_EQ(dlg.boxes(), (std::vector<std::string>{kUnsupported, kAppTooLarge}));
  EXPECT_EQ(g_appLength, 0);
  EXPECT_EQ(g_imageLength, 0);
  EXPECT_EQ(dlg.Text(1050), label);
}

// Mend: OK on a pair without a usable APP image (none chosen, an unsupported file, an
// empty one), each followed by a good BOOT load, is refused with the APP size message and
// leaves no image ready: neither download sends the image loaded before (under the
// refused APP file's name); both ask for a file.
TEST_F(PairLoadTest, PairWithoutAUsableAppLeavesNoImageToDownload) {
  const struct {
    const char* what;
    std::string appName;  // empty: no APP file chosen
    std::string appText;
    std::vector<std::string> boxes;
  } cases[] = {
      {"none chosen", "", "", {kAppTooLarge}},
      {"unsupported", "app.txt", "y", {kUnsupported, kAppTooLarge}},
      {"empty", "app.bin", "", {kAppTooLarge, kAppTooLarge}},
  };
  for (const auto& c : cases) {
    for (int button : {1031, 1047}) {
      SCOPED_TRACE(std::string(c.what) + ", button " + std::to_string(button));
      SelectChip(2);
      LoadChipImage(WriteText("good.bin", "good"));
      g_appPath.clear();
      g_appFileName.clear();
      dlg.ClearBoxes();
      if (!c.appName.empty()) dlg.PushChoice(WriteText(c.appName, c.appText));
      dlg.PushChoice(WriteFile("boot.bin", PatternBytes(100, 40)));
      const bool app = !c.appName.empty();
      dlg.PushPairScript([app](PairDialogHandlers& d, PairDialogView& v) {
        if (app) d.OnAppLoad(v);
        d.OnBootLoad(v);
        d.OnOk();
      });
      logic.OnLoadPair();
      EXPECT_EQ(dlg.boxes(), c.boxes);
      EXPECT_EQ(g_imageLength, 0);

      dlg.ClearBoxes();
      ResetInfoText();
      ASSERT_TRUE(logic.OnCommand(button));
      EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kNoImage});
      EXPECT_EQ(GetWorkState(), WS_IDLE);
      EXPECT_EQ(g_busyOnlineProgram.load() + g_busyOfflineUpdate.load(), 0u);
      EXPECT_EQ(InfoTextSnapshot(), "");
    }
  }
}

// Mend: an APP file that no longer loads when the pair is composed (emptied, removed or
// broken after the dialog judged it) is refused with the APP size message; the edits and
// the checksum label stay as they were and no line is logged, but no image is left ready:
// the download asks for a file instead of sending the image held before.
TEST_F(PairLoadTest, AppReloadFailureLeavesNoImage) {
  SelectChip(2);
  const struct {
    const char* what;
    std::string name;
    std::string text;
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"emptied", "e.bin", "app", [](const std::string& p) { std::ofstream{p}; }},
      {"removed", "r.bin", "app", [](const std::string& p) { std::filesystem::remove(p); }},
      {"end record gone", "n.hex", ":0100000011EE\n:00000001FF\n",
       [](const std::string& p) { std::ofstream{p} << ":0100000011EE\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptPair(WriteFile("b.bin", PatternBytes(100, 20)),
               WriteFile("a.bin", PatternBytes(200, 21)));
    logic.OnLoadPair();
    ASSERT_EQ(g_imageLength, 1736);
    const std::string bootEdit = dlg.Text(1060), appEdit = dlg.Text(1067);
    const std::string label = dlg.Text(1050), log = dlg.shownLog();

    dlg.ClearBoxes();
    const std::string path = WriteText(c.name, c.text);
    dlg.PushChoice(WriteFile("b2.bin", PatternBytes(50, 22)));
    dlg.PushChoice(path);
    dlg.PushPairScript([&](PairDialogHandlers& d, PairDialogView& v) {
      d.OnBootLoad(v);
      d.OnAppLoad(v);
      c.spoil(path);
      d.OnOk();
    });
    logic.OnLoadPair();
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kAppTooLarge});
    EXPECT_LE(g_appLength, 0);
    EXPECT_EQ(g_imageLength, 0);
    EXPECT_EQ(dlg.Text(1060), bootEdit);
    EXPECT_EQ(dlg.Text(1067), appEdit);
    EXPECT_EQ(dlg.Text(1050), label);
    EXPECT_EQ(dlg.shownLog(), log);

    dlg.ClearBoxes();
    logic.OnOnlineProgram();
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kNoImage});
    EXPECT_EQ(GetWorkState(), WS_IDLE);
  }
}

// Mend: an APP image that no longer fits behind the boot area at composition (the file
// grew after it was judged) is refused and nothing is composed.
TEST_F(PairLoadTest, AppTooLargeAtCompositionIsRefused) {
  SelectChip(2);
  LoadChipImage(WriteText("abc.bin", "abc"));
  const std::string label = dlg.Text(1050);
  const std::string appPath = WriteFile("app.bin", PatternBytes(200, 14));
  dlg.PushChoice(appPath);
  dlg.PushPairScript([&](PairDialogHandlers& d, PairDialogView& v) {
    d.OnAppLoad(v);
    WriteFile("app.bin", PatternBytes(IMAGE_CAPACITY - 1535, 15));
    d.OnOk();
  });
  logic.OnLoadPair();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kAppTooLarge});
  EXPECT_EQ(g_imageLength, 0);
  EXPECT_EQ(dlg.Text(1067), "");
  EXPECT_EQ(dlg.Text(1050), label);

  // The largest APP image that fits is composed up to the last byte of the buffer.
  dlg.ClearBoxes();
  const auto fits = PatternBytes(IMAGE_CAPACITY - 1536, 16);
  WriteFile("app.bin", PatternBytes(200, 14));
  dlg.PushChoice(appPath);
  dlg.PushPairScript([&](PairDialogHandlers& d, PairDialogView& v) {
    d.OnAppLoad(v);
    WriteFile("app.bin", fits);
    d.OnOk();
  });
  logic.OnLoadPair();
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(g_imageLength, IMAGE_CAPACITY);
  EXPECT_EQ(Bytes(g_imageBuffer + 1536, fits.size()), fits);
}

// Mend: the pair replaces the image the worker sends from, so it waits for idle.
TEST_F(PairLoadTest, RefusedWhileAnOperationRuns) {
  g_workState.store(WS_UPGRADE_WAIT_BLOCK);
  ScriptPair(WriteText("b.bin", "b"), WriteText("a.bin", "a"));
  logic.OnLoadPair();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"程序正在执行，请稍等！"});
  EXPECT_EQ(dlg.pairDialogRuns(), 0);
  EXPECT_EQ(g_imageLength, 0);
  EXPECT_EQ(g_bytesLeft.load(), 0);
}

}  // namespace
