#include "cli/operation.h"

#include <cstdint>
#include <optional>

#include "cli/device_run.h"
#include "cli/reporter.h"
#include "cli/run_record.h"
#include "cli/signals.h"
#include "commands/file_dialog.h"
#include "commands/main_dialog_logic.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "link/protocol.h"
#include "operations/image_inputs.h"
#include "operations/sha256.h"

namespace {

constexpr char kNothingStarted[] = "nothing was started";

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void NoteImage(DeviceRun& run, int32_t length, const uint8_t* bytes) {
  DeviceRunResult& r = run.record();
  r.imageLength = length;
  if (length > 0) r.imageSha256 = Sha256Hex(bytes, length);
  run.reporter().Verbose("image: " + std::to_string(length) + " bytes, checksum " +
                         (r.imageChecksum ? ChecksumDigits(*r.imageChecksum) : "none") +
                         ", SHA-256 " + r.imageSha256);
}

// Loads the image (a file or a BOOT/APP pair) as the operator does: source and mode
// ticked, then the load button's work on the files as they were read and judged. The
// run's end when the dialog refused it (its box says why).
std::optional<DeviceRunResult> LoadImage(DeviceRun& run, const ImageInputs& inputs) {
  const CliOptions& o = run.options();
  HeadlessSurface& surface = run.surface();
  const int mode = o.iap ? rid::kModeIap : rid::kModeNormal;
  if (o.bootFile.empty()) {
    if (!run.Tick(rid::kSourceMcu) || !run.Tick(mode)) return run.InputError();
    const int boxes = run.Boxes();
    run.logic().LoadFirmwareImage(ChosenFile(o.file), inputs.image);
    if (run.Refused(boxes)) return run.InputError();
    return std::nullopt;
  }
  if (!run.Tick(mode) || !run.Tick(rid::kSourcePair)) return run.InputError();
  if (!surface.IsChecked(rid::kSourcePair)) {
    // The dialog keeps 1061 unticked in IAP mode, silently.
    run.reporter().Note("a BOOT/APP pair is loaded in normal download mode only (without --iap)");
    return run.Finish(kExitInputError, "input error",
                      "a BOOT/APP pair is loaded in normal download mode only");
  }
  const int boxes = run.Boxes();
  run.logic().LoadPairImages(ChosenFile(o.bootFile), inputs.boot, ChosenFile(o.appFile),
                             inputs.app);
  if (run.Refused(boxes) || g_imageLength <= 0) return run.InputError();
  return std::nullopt;
}

// The offline options as the operator enters them: the edits filled before their boxes
// are ticked, since the tick validates them.
bool SetOfflineOptions(DeviceRun& run) {
  const CliOptions& o = run.options();
  HeadlessSurface& surface = run.surface();
  if (o.countGiven) {
    surface.SetText(rid::kCountEdit, o.count);
    if (!run.Click(rid::kCountEnable) || !surface.IsChecked(rid::kCountEnable)) return false;
  }
  if (o.rollingGiven) {
    surface.SetText(rid::kRollingStartEdit, o.rollingStart);
    surface.SetText(rid::kRollingStepEdit, o.rollingStep);
    if (!run.Click(rid::kRollingEnable) || !surface.IsChecked(rid::kRollingEnable)) return false;
  }
  return !o.autoOffline || run.Tick(rid::kAutoOffline);
}

// program and offline: the image, the offline options, the transfer, the read-back.
DeviceRunResult RunTransfer(DeviceRun& run, const ImageInputs& inputs) {
  const CliOptions& o = run.options();
  DeviceRunResult& r = run.record();
  run.BeginPhase("load");
  if (std::optional<DeviceRunResult> refused = LoadImage(run, inputs)) return *refused;
  r.imageChecksum = run.readings().ImageChecksum();
  NoteImage(run, g_imageLength, g_imageBuffer);
  const bool offline = o.command == Command::kOffline;
  if (offline && !SetOfflineOptions(run)) return run.InputError();
  if (g_cliInterrupted.load())
    return run.Interrupted("before the operation started; nothing was sent");

  const int boxes = run.Boxes();
  const std::optional<OperationOutcome> ran = run.RunButton(
      offline ? rid::kOfflineUpdate : rid::kOnlineProgram, "transfer", r.imageLength.value_or(0));
  if (!ran) return run.NotStarted(boxes, kNothingStarted);
  if (offline) {
    // As sent: the handler has written the accepted values into the record.
    if (o.countGiven) r.offlineCount = Le32(g_infoRecord + info::kCountLimit);
    if (o.rollingGiven) {
      r.rollingStart = Le32(g_infoRecord + info::kRollingStart);
      r.rollingStep = Le32(g_infoRecord + info::kRollingStep);
    }
    r.autoOffline = g_infoRecord[info::kAutoOffline] != 0;
  }
  return run.EndWith(*ran);
}

// upgrade: the file as it was read, confirmed by the button's work itself.
DeviceRunResult RunUpgrade(DeviceRun& run, const ImageInputs& inputs) {
  DeviceRunResult& r = run.record();
  if (g_cliInterrupted.load())
    return run.Interrupted("before the operation started; nothing was sent");
  const LoadedImage& image = inputs.image;
  const int boxes = run.Boxes();
  const std::optional<OperationOutcome> ran = run.RunHandler(
      [&] {
        run.logic().UpgradeWithImage(ChosenFile(run.options().file), image);
        return true;
      },
      "transfer", 0, image.length());
  if (image.length() > 0) {
    r.imageChecksum = image.checksum;
    NoteImage(run, image.length(), image.bytes.data());
  }
  if (!ran) return run.NotStarted(boxes, "upgrade not confirmed; nothing was sent");
  return run.EndWith(*ran);
}

// checksum, rolling-code, blank-check and erase: one button, and the value it read.
DeviceRunResult RunChipCommand(DeviceRun& run, int button) {
  const CliOptions& o = run.options();
  DeviceRunResult& r = run.record();
  if (g_cliInterrupted.load())
    return run.Interrupted("before the operation started; nothing was sent");
  const int boxes = run.Boxes();
  const std::optional<OperationOutcome> ran = run.RunButton(button, r.operation, 0);
  if (!ran) return run.NotStarted(boxes, kNothingStarted);
  const OperationReadings& readings = run.readings();
  if (o.command == Command::kChecksum) r.checksum = readings.Checksum();
  if (o.command == Command::kRollingCode) r.rollingCode = readings.RollingCode();
  if (o.command == Command::kBlankCheck) r.blank = readings.Blank();
  return run.EndWith(*ran);
}

}  // namespace

DeviceRunResult RunOnDevice(const CliOptions& o, const std::string& device,
                            ConsoleReporter& reporter, const ImageInputs& inputs) {
  DeviceRun run(o, device, reporter);
  if (std::optional<DeviceRunResult> ended = run.Open()) return *ended;
  switch (o.command) {
    case Command::kProgram:
    case Command::kOffline:
      return RunTransfer(run, inputs);
    case Command::kUpgrade:
      return RunUpgrade(run, inputs);
    case Command::kChecksum:
      return RunChipCommand(run, rid::kReadChecksum);
    case Command::kRollingCode:
      return RunChipCommand(run, rid::kReadRollingCode);
    case Command::kErase:
      return RunChipCommand(run, rid::kErase);
    case Command::kBlankCheck:
      return RunChipCommand(run, rid::kBlankCheck);
    default:
      reporter.Note(std::string("internal error: '") + CommandName(o.command) +
                    "' is no programmer operation");
      return run.InputError();
  }
}
