// The main dialog's handlers as logic on DialogSurface: start state of the controls,
// the selectors, the file loads and every command button. The Qt dialog, the
// command-line front-end and the tests all click these same handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "commands/file_dialog.h"
#include "operations/chip_list.h"

class DialogSurface;
struct FileChoice;
struct LoadedImage;

class MainDialogLogic {
 public:
  explicit MainDialogLogic(DialogSurface& dlg);

  // Chip list, start texts, check states, enabled buttons, work state idle.
  void InitDialogControls();

  // Push buttons.
  void OnLoadFirmware();     // 1036
  void OnLoadPair();         // 1062
  void OnOnlineProgram();    // 1031
  void OnOfflineUpdate();    // 1047
  void OnReadChecksum();     // 1048
  void OnReadRollingCode();  // 1030
  void OnErase();            // 1058
  void OnBlankCheck();       // 1059
  void OnFirmwareUpgrade();  // 1057
  void OnClearWindow();      // 1051

  // Check boxes; called after the box has toggled itself.
  void OnCountEnable();    // 1038
  void OnRollingEnable();  // 1041
  void OnModeIap();        // 1064
  void OnModeNormal();     // 1063
  void OnSourcePair();     // 1061
  void OnSourceMcu();      // 1053

  // Buttons 1036, 1062 and 1057 with files a front-end has read and judged already (each
  // once, operations/image_inputs.h), in place of the chooser and the pair dialog: what
  // the button does after its dialog accepted these files, with these very bytes.
  void LoadFirmwareImage(const FileChoice& choice, const LoadedImage& image);
  void LoadPairImages(const FileChoice& bootChoice, const LoadedImage& boot,
                      const FileChoice& appChoice, const LoadedImage& app);
  void UpgradeWithImage(const FileChoice& choice, const LoadedImage& image);

  // Routes a click by resource id to its handler; false for ids without one.
  bool OnCommand(int id);

  FileDialog& pairDialog() { return pairDialog_; }

  // Asked before an offline update with rolling codes is sent, with the codes it hands
  // out (start, step, and the count when one is set); false stops the update, nothing
  // sent. Unset: nothing is asked (the command line takes its ranges before it clicks).
  using OfflineRangeGate =
      std::function<bool(uint32_t start, uint32_t step, std::optional<uint32_t> count)>;
  void SetOfflineRangeGate(OfflineRangeGate gate) { offlineGate_ = std::move(gate); }

 private:
  void TakeFirmwareImage(const FileChoice& choice, const LoadedImage& image);
  void ComposePair(const LoadedImage& boot, const LoadedImage& app);
  // False after a refusal (its box shown).
  bool TakeUpgradeImage(const FileChoice& choice, const LoadedImage& image);
  void StartUpgrade();

  DialogSurface& dlg_;
  FileDialog pairDialog_;
  OfflineRangeGate offlineGate_;
};

