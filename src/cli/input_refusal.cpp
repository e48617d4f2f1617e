#include "cli/input_refusal.h"

#include "cli/console_display.h"
#include "cli/reporter.h"
#include "cli/run_record.h"
#include "commands/image_files.h"
#include "core/texts.h"
#include "image/image_buffers.h"
#include "operations/chip_list.h"
#include "operations/offline_options.h"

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

// offline's typed options, by the dialog's own checks: the refusal is said once, as the
// dialog's box (in the language shown, with its message id), and the note names the option
// as typed; empty when accepted, otherwise the record's English.
std::string RefuseOfflineOptions(const CliOptions& o, ConsoleReporter& reporter) {
  if (o.command != Command::kOffline) return {};
  std::optional<Msg> refusal;
  std::string option;
  if (o.countGiven) {
    refusal = ParseProgramCount(o.count).refusal;
    option = "--count " + o.count;
  }
  if (!refusal && o.rollingGiven) {
    refusal = ParseRollingCode(o.rollingStart, o.rollingStep).refusal;
    option = "--rolling-start " + o.rollingStart + " --rolling-step " + o.rollingStep;
  }
  if (!refusal) return {};
  reporter.Message(TextOf(*refusal), MessageId(*refusal));
  reporter.Note(option + ": not accepted; nothing was started");
  return EnglishText(*refusal);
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
