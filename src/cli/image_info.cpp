#include "cli/image_info.h"

#include <cstdio>

#include "cli/console_display.h"
#include "cli/hex_check.h"
#include "cli/input_refusal.h"
#include "cli/operation.h"
#include "cli/reporter.h"
#include "cli/run_record.h"
#include "commands/hex_warnings.h"
#include "commands/image_files.h"
#include "core/operation_events.h"
#include "image/image_buffers.h"
#include "operations/chip_list.h"
#include "operations/file_kind.h"
#include "operations/loaded_image.h"

int RunImageInfo(const CliOptions& o, ConsoleReporter& reporter) {
  ApplyFormatOption(o);
  ConsoleDisplay display(reporter);

  // Shown as button 1036 shows a load, for no model at all: length and checksum are shown
  // whatever the file's size. The fit for a model is then judged by the same rule the
  // download commands follow. The file is read once: what is shown, judged and hashed
  // below are these bytes.
  const LoadedImage image = ReadImageFile(o.file, ClassifyChosenFile(o.file));
  const bool loaded = image.kind != IMAGE_UNSUPPORTED && image.result > 0;
  if (loaded) {
    ShowImageChecksum(display, image.bytes.data(), image.length());
    if (image.kind == IMAGE_HEX) ShowHexWarnings(display, image.hex);
  } else {
    ShowLoadFailureReason(display, image.refusal);
    ShowRefusalBox(display, image.refusal, ImageRow::kChipImage);
  }

  JsonObject result;
  result.Add("event", "result").Add("operation", "image-info").Add("file", o.file);
  bool fits = loaded;
  std::string mode;
  if (loaded && o.chip >= 0) {
    mode = o.iap ? "IAP" : "normal";
    const ImageFit fit = JudgeImageFit(static_cast<int8_t>(o.chip), o.iap, !o.iap, image.length());
    fits = fit.verdict == ImageFit::kFits;
    if (!fits)
      display.MessageBox(fit.verdict == ImageFit::kNoIap ? Msg::kNoIap : Msg::kImageTooLarge);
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

  if (loaded) {
    const uint16_t checksum = image.checksum;
    std::string text = "file:     " + o.file + "\nlength:   " + std::to_string(image.length()) +
                       "\nchecksum: " + ShownDigits(checksum, 2) + "\n";
    if (o.chip >= 0)
      text += std::string("chip:     ") + g_chipNames[o.chip] + ", " + mode +
              " download\nfits:     " + (fits ? "yes" : "no") + "\n";
    DescribeHexFindings(o, image, reporter, text, result, status);
    if (!reporter.config().json) std::fputs(text.c_str(), stdout);
    // Only when asked: hashing costs more than the rest of a large HEX load.
    if (reporter.config().verbose)
      reporter.Verbose("image: " + std::to_string(image.length()) + " bytes, SHA-256 " +
                       image.Sha256Hex());
    result.Add("length", int64_t{image.length()}).Add("checksum", ChecksumDigits(checksum));
    if (o.chip >= 0) result.Add("chip", g_chipNames[o.chip]).Add("mode", mode).Add("fits", fits);
  }
  result.Add("ok", status == kExitOk).Add("exit_status", status);
  reporter.EmitJson(result);
  return status;
}
