#include "cli/image_info.h"

#include <cstdio>

#include "cli/headless_surface.h"
#include "cli/hex_check.h"
#include "cli/input_refusal.h"
#include "cli/operation.h"
#include "cli/operation_readings.h"
#include "cli/reporter.h"
#include "cli/run_record.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"
#include "operations/file_kind.h"
#include "operations/loaded_image.h"

int RunImageInfo(const CliOptions& o, ConsoleReporter& reporter) {
  ApplyFormatOption(o);
  HeadlessSurface surface(reporter, HeadlessSurface::ConfirmPolicy::kRefuse);
  const OperationReadings readings;
  MainDialogLogic logic(surface);
  logic.InitDialogControls();

  // Loaded first for no model at all: a list position beyond the last model has no size
  // limit, so length and checksum are shown whatever the file's size. The fit for a model
  // is then judged by the same check the download commands make.
  // The file is read once: what is shown, judged and hashed below are these bytes.
  const LoadedImage image = ReadImageFile(o.file, ClassifyChosenFile(o.file));
  surface.SetChipSelection(CHIP_MODEL_COUNT);
  logic.LoadFirmwareImage(ChosenFile(o.file), image);

  JsonObject result;
  result.Add("event", "result").Add("operation", "image-info").Add("file", o.file);
  const bool loaded = surface.messageBoxCount() == 0;
  bool fits = loaded;
  std::string mode;
  if (loaded && o.chip >= 0) {
    surface.SetChipSelection(o.chip);
    if (o.iap) {
      // As the operator's click on 1064: the box toggles, then its handler.
      surface.SetChecked(rid::kModeIap, true);
      logic.OnModeIap();
    }
    mode = surface.IsChecked(rid::kModeIap) ? "IAP" : "normal";
    fits = CheckImageFitsChip(surface);
  }
  // The dialog's box says only that the file was refused; this says which and why.
  InputRefusal refusal;
  if (!loaded) {
    refusal = image.refusal;
  } else if (!fits) {
    refusal = CheckChipImage(image, static_cast<int8_t>(o.chip), o.iap, !o.iap);
  }
  if (refusal.refused()) {
    const std::string why = InputRefusalText(refusal, o.chip, o.iap);
    reporter.Note(why);
    result.Add("error", why);
  }
  int status = fits ? kExitOk : kExitInputError;

  const std::optional<uint16_t> checksum = readings.ImageChecksum();
  if (loaded && checksum) {
    std::string text = "file:     " + o.file + "\nlength:   " + std::to_string(g_imageLength) +
                       "\nchecksum: " + ShownDigits(*checksum, 2) + "\n";
    if (o.chip >= 0)
      text += std::string("chip:     ") + g_chipNames[o.chip] + ", " + mode +
              " download\nfits:     " + (fits ? "yes" : "no") + "\n";
    DescribeHexFindings(o, image, reporter, text, result, status);
    if (!reporter.config().json) std::fputs(text.c_str(), stdout);
    // Only when asked: hashing costs more than the rest of a large HEX load.
    if (reporter.config().verbose)
      reporter.Verbose("image: " + std::to_string(g_imageLength) + " bytes, SHA-256 " +
                       image.Sha256Hex());
    result.Add("length", int64_t{g_imageLength}).Add("checksum", ChecksumDigits(*checksum));
    if (o.chip >= 0) result.Add("chip", g_chipNames[o.chip]).Add("mode", mode).Add("fits", fits);
  }
  result.Add("ok", status == kExitOk).Add("exit_status", status);
  reporter.EmitJson(result);
  return status;
}
