// Shared set-up of the command handler tests: a fresh operation and image state, a fake
// surface with the dialog's start state, a fixed log clock, and image files in a private
// temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/file_dialog.h"
#include "commands/main_dialog_logic.h"
#include "core/info_window.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "support/fake_surface.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "test_support.h"

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    SetInfoClock(TestStampTime);
    dir_ = MakeTempDirectory("qp_commands_");
    logic.InitDialogControls();
  }

  void TearDown() override {
    SetInfoClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes a file into the test folder and returns its full path.
  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(Utf8Path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string WriteText(const std::string& name, const std::string& text) {
    return WriteFile(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string MissingPath(const std::string& name) { return dir_ + "/" + name; }

  // A click on a check box: the box toggles itself, then its handler runs.
  void ClickBox(int id) {
    dlg.SetChecked(id, !dlg.IsChecked(id));
    ASSERT_TRUE(logic.OnCommand(id));
  }
  void SelectChip(int position) { dlg.SetChipSelection(position); }
  void ChooseIap() { ClickBox(rid::kModeIap); }

  // Loads a single chip image through button 1036 and checks that it was taken.
  void LoadChipImage(const std::string& path) {
    dlg.PushChoice(path);
    const size_t boxesBefore = dlg.boxes().size();
    logic.OnLoadFirmware();
    ASSERT_EQ(dlg.boxes().size(), boxesBefore) << dlg.boxes().back();
    ASSERT_GT(g_imageLength, 0);
  }

  std::string Line(const std::string& text) { return std::string(kTestStamp) + text + "\r\n"; }
  std::vector<uint8_t> Header() { return Bytes(g_requestHeader, 8); }
  std::vector<uint8_t> Record(size_t n = INFO_RECORD_SIZE) { return Bytes(g_infoRecord, n); }

  FakeSurface dlg;
  MainDialogLogic logic{dlg};
  std::string dir_;
};
