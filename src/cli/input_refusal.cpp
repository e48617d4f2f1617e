#include "cli/input_refusal.h"

#include "cli/headless_surface.h"
#include "cli/reporter.h"
#include "cli/run_record.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "commands/option_checks.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"

namespace {

std::string Bytes(int64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string ChipName(int chip) {
  return chip >= 0 && chip < CHIP_MODEL_COUNT ? g_chipNames[chip] : "the chip";
}

// The box the dialog shows for these inputs, its documented text (and its message id with
// --json): the same load on a surface of its own, no programmer behind it.
void ShowDialogsRefusal(const CliOptions& o, ConsoleReporter& reporter) {
  HeadlessSurface surface(reporter, HeadlessSurface::ConfirmPolicy::kRefuse);
  MainDialogLogic logic(surface);
  logic.InitDialogControls();
  surface.SetChipSelection(o.chip);
  if (o.command == Command::kUpgrade) {
    surface.SetNextFile(o.file);
    logic.OnFirmwareUpgrade();
    return;
  }
  // As the operator's clicks: the box toggles, then its handler.
  const int mode = o.iap ? rid::kModeIap : rid::kModeNormal;
  surface.SetChecked(mode, true);
  logic.OnCommand(mode);
  if (o.bootFile.empty()) {
    surface.SetNextFile(o.file);
    logic.OnLoadFirmware();
    // The download command makes the fit check again; a loaded image meets it there.
    if (surface.messageBoxCount() == 0) CheckImageFitsChip(surface);
    return;
  }
  surface.SetChecked(rid::kSourcePair, true);
  logic.OnCommand(rid::kSourcePair);
  // In IAP download the dialog leaves the pair box unticked, silently.
  if (!surface.IsChecked(rid::kSourcePair)) return;
  surface.SetPairFiles(o.bootFile, o.appFile);
  logic.OnLoadPair();
}

}  // namespace

std::string InputRefusalText(const InputRefusal& r, int chip, bool iap) {
  const std::string file = r.file + ": ";
  const std::string boot = std::to_string(BOOT_AREA_SIZE) + "-byte boot area";
  switch (r.fault) {
    case InputFault::kNone:
      return {};
    case InputFault::kUnsupportedKind:
      return file +
             "unsupported file kind: the name ends in neither hex nor bin (--format hex|bin "
             "names the kind)";
    case InputFault::kCannotRead:
      return file + "cannot be read: " + (r.detail.empty() ? "reason unknown" : r.detail);
    case InputFault::kFileTooLarge:
      return file + "the file is larger than " + Bytes(r.limit) + ", the most " +
             (r.limit == IMAGE_CAPACITY ? "an image" : "a HEX text") + " may be";
    case InputFault::kImageTooLarge:
      return file + "its image is larger than " + Bytes(r.limit) + ", the most an image may be";
    case InputFault::kNoEndRecord:
      return file + "no HEX end-of-file record (:00000001FF): not a complete HEX file";
    case InputFault::kEmpty:
      return file + "holds no image (0 bytes)";
    case InputFault::kTooLargeForChip:
      return file + "the image" + (iap ? " with the " + boot : std::string()) + " takes " +
             Bytes(r.size) + ", more than the " + Bytes(r.limit) + " " + ChipName(chip) +
             " takes in " + (iap ? "IAP" : "normal") + " download";
    case InputFault::kNoIap:
      // A pair is an IAP layout too, so the models without IAP take none.
      return (iap ? "--iap: " : "--boot/--app: ") + ChipName(chip) + " has no IAP download";
    case InputFault::kBootTooLarge:
      return file + "BOOT image of " + Bytes(r.size) + ", more than the " + boot;
    case InputFault::kAppTooLarge:
      return file + "APP image with the " + boot + " takes " + Bytes(r.size) + ", more than the " +
             Bytes(r.limit) + " of " + ChipName(chip);
    case InputFault::kPairNeedsNormal:
      return "a BOOT/APP pair is loaded in normal download mode only (without --iap)";
    case InputFault::kNameTooShort:
      return file + "a BOOT or APP file name needs at least 3 characters";
  }
  return file + "refused";
}

namespace {

// offline's typed options, by the dialog's own checks (their box shown); empty when
// accepted, otherwise the record's English.
std::string RefuseOfflineOptions(const CliOptions& o, ConsoleReporter& reporter) {
  if (o.command != Command::kOffline) return {};
  HeadlessSurface surface(reporter, HeadlessSurface::ConfirmPolicy::kRefuse);
  std::string option;
  if (o.countGiven && !CheckProgramCount(surface, o.count)) {
    option = "--count " + o.count;
  } else if (o.rollingGiven && !CheckRollingCode(surface, o.rollingStart, o.rollingStep)) {
    option = "--rolling-start " + o.rollingStart + " --rolling-step " + o.rollingStep;
  } else {
    return {};
  }
  // The dialog's refusal in the catalogue's English; stderr names the option as typed.
  const std::string why = surface.lastMessageInEnglish();
  reporter.Note(option + ": " + why + "; nothing was started");
  return why;
}

}  // namespace

std::string RefuseBadInputs(const CliOptions& o, ConsoleReporter& reporter) {
  ImageRequest q;
  q.chip = static_cast<int8_t>(o.chip);
  q.iap = o.iap;
  q.file = o.file;
  switch (o.command) {
    case Command::kProgram:
    case Command::kOffline:
      q.use = o.bootFile.empty() ? ImageUse::kChipImage : ImageUse::kPair;
      q.bootFile = o.bootFile;
      q.appFile = o.appFile;
      break;
    case Command::kUpgrade:
      q.use = ImageUse::kFirmware;
      break;
    default:
      return {};
  }
  const InputRefusal refusal = CheckImageInputs(q);
  if (!refusal.refused()) return RefuseOfflineOptions(o, reporter);
  ShowDialogsRefusal(o, reporter);
  const std::string text = InputRefusalText(refusal, o.chip, o.iap);
  reporter.Note(text + "; nothing was started");
  return text;
}
