#include "cli/hex_check.h"

#include <cstdio>

#include "cli/operation.h"
#include "cli/reporter.h"
#include "operations/file_kind.h"

namespace {

std::string Format(const char* format, unsigned a, unsigned b = 0) {
  char text[200];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

const char* FieldName(HexField field) {
  switch (field) {
    case HexField::kCount:
      return "byte count field";
    case HexField::kAddress:
      return "address field";
    case HexField::kType:
      return "record type field";
    case HexField::kData:
      return "data";
    case HexField::kChecksum:
      return "checksum field";
  }
  return "";
}

// The files the command loads, in the order the dialog loads them.
std::vector<const LoadedImage*> ImageFiles(const CliOptions& o, const ImageInputs& inputs) {
  if (!o.bootFile.empty()) return {&inputs.boot, &inputs.app};
  if (!o.file.empty()) return {&inputs.image};
  return {};
}

void EmitFindings(const std::string& file, const HexInspection& inspection,
                  ConsoleReporter& reporter, bool asNotes) {
  for (const HexFinding& f : inspection.findings) {
    const std::string text = HexFindingText(f, inspection.shift, inspection.padding);
    if (asNotes) reporter.Note(file + " " + text);
    reporter.EmitJson(JsonObject()
                          .Add("event", "hex_finding")
                          .Add("file", file)
                          .Add("line", int64_t{f.line})
                          .Add("kind", HexFindingKindName(f.kind))
                          .Add("text", text));
  }
  const size_t more = inspection.total - inspection.findings.size();
  if (more > 0 && asNotes) reporter.Note(file + ": " + std::to_string(more) + " more not listed");
}

std::string CountText(size_t total) {
  return std::to_string(total) + (total == 1 ? " finding" : " findings");
}

}  // namespace

const char* HexFindingKindName(HexFindingKind kind) {
  switch (kind) {
    case HexFindingKind::kChecksum:
      return "checksum";
    case HexFindingKind::kBadDigit:
      return "bad_digit";
    case HexFindingKind::kShortRecord:
      return "short_record";
    case HexFindingKind::kOutsideText:
      return "outside_text";
    case HexFindingKind::kFoldedSegment:
      return "folded_segment";
    case HexFindingKind::kCountedRecord:
      return "counted_record";
    case HexFindingKind::kOverlap:
      return "overlap";
  }
  return "";
}

std::string HexFindingText(const HexFinding& f, uint32_t shift, uint32_t padding) {
  const std::string head = Format("line %u: ", f.line);
  switch (f.kind) {
    case HexFindingKind::kChecksum:
      return head + Format("record checksum is %02X, its bytes need %02X", f.stated, f.expected);
    case HexFindingKind::kBadDigit:
      return head + "non-hex character in the " + FieldName(f.field) +
             " (the loader repeats the previous value)";
    case HexFindingKind::kShortRecord:
      return head + "record shorter than its byte count; what follows is read as its data";
    case HexFindingKind::kOutsideText:
      return head + "text outside any record is skipped (a record without its colon?)";
    case HexFindingKind::kFoldedSegment:
      return head + (f.recordType == 0x02 ? "extended segment" : "extended linear") +
             Format(
                 " address %08X is not applied: data of several 64 KiB segments is "
                 "folded together",
                 f.value);
    case HexFindingKind::kCountedRecord: {
      std::string text =
          head + Format("record of type %02X is counted into the image", f.recordType);
      if (shift > 0) text += Format(", which starts %u bytes before the data", shift);
      if (padding > 0)
        text += Format(shift > 0 ? " and ends with %u zero bytes behind it"
                                 : ", which ends with %u zero bytes behind the data",
                       padding);
      return text;
    }
    case HexFindingKind::kOverlap:
      return head + Format("data overlaps line %u", f.value);
  }
  return head;
}

void ApplyFormatOption(const CliOptions& o) {
  g_imageKindOverride = o.format == "hex"   ? IMAGE_HEX
                        : o.format == "bin" ? IMAGE_BIN
                                            : IMAGE_UNSUPPORTED;
}

bool HexFilesAccepted(const CliOptions& o, const ImageInputs& inputs, ConsoleReporter& reporter) {
  if (o.command != Command::kProgram && o.command != Command::kOffline &&
      o.command != Command::kUpgrade)
    return true;
  bool accepted = true;
  for (const LoadedImage* image : ImageFiles(o, inputs)) {
    if (image->kind != IMAGE_HEX) continue;
    const HexInspection& inspection = image->hex;
    if (inspection.clean()) continue;
    const std::string& file = image->path;
    EmitFindings(file, inspection, reporter, true);
    if (o.lenientHex) {
      reporter.Note(file + ": " + CountText(inspection.total) +
                    "; loaded as the dialog loads it (--lenient-hex)");
    } else {
      reporter.Note(file + ": " + CountText(inspection.total) +
                    "; nothing was sent (--lenient-hex programs it as the dialog loads it)");
      accepted = false;
    }
  }
  return accepted;
}

void DescribeHexFindings(const CliOptions& o, const LoadedImage& image, ConsoleReporter& reporter,
                         std::string& text, JsonObject& result, int& status) {
  if (image.kind != IMAGE_HEX) return;
  const HexInspection& inspection = image.hex;
  if (!inspection.inspected) return;
  result.Add("hex_findings", static_cast<int64_t>(inspection.total));
  if (inspection.clean()) {
    text += "hex:      no findings\n";
    return;
  }
  text += "hex:      " + CountText(inspection.total) +
          (o.lenientHex ? " (--lenient-hex: programmed as loaded)\n"
                        : " (program, offline and upgrade refuse it without --lenient-hex)\n");
  for (const HexFinding& f : inspection.findings)
    text += "  " + HexFindingText(f, inspection.shift, inspection.padding) + "\n";
  const size_t more = inspection.total - inspection.findings.size();
  if (more > 0) text += "  " + std::to_string(more) + " more not listed\n";
  EmitFindings(o.file, inspection, reporter, false);
  if (!o.lenientHex) status = kExitInputError;
}
