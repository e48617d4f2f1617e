#include "cli/input_refusal.h"

#include "cli/headless_surface.h"
#include "cli/reporter.h"
#include "cli/run_record.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "commands/option_checks.h"
#include "core/texts.h"
#include "image/image_buffers.h"

namespace {

std::string Bytes(int64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string ChipName(int chip) {
  return chip >= 0 && chip < CHIP_MODEL_COUNT ? g_chipNames[chip] : "the chip";
}

// The box the dialog shows for this refusal, once, in its documented text (and its message
// id with --json).
void ShowDialogsBox(const ImageInputs& inputs, const CliOptions& o, ConsoleReporter& reporter) {
  ImageRow row = o.command == Command::kUpgrade ? ImageRow::kFirmware : ImageRow::kChipImage;
  if (inputs.refusedFile == ImageInputs::File::kBoot) row = ImageRow::kBoot;
  if (inputs.refusedFile == ImageInputs::File::kApp) row = ImageRow::kApp;
  const std::optional<Msg> box = RefusalBox(inputs.refusal, row);
  if (!box) return;
  reporter.Message(TextOf(*box), MessageId(*box));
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

std::string RefuseBadInputs(const CliOptions& o, ConsoleReporter& reporter, ImageInputs& inputs) {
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
  inputs = ReadImageInputs(q);
  const InputRefusal& refusal = inputs.refusal;
  if (!refusal.refused()) return RefuseOfflineOptions(o, reporter);
  ShowDialogsBox(inputs, o, reporter);
  const std::string text = InputRefusalText(refusal, o.chip, o.iap);
  reporter.Note(text + "; nothing was started");
  return text;
}
