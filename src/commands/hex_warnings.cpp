#include "commands/hex_warnings.h"

#include <cstdio>

#include "core/info_display.h"
#include "core/info_window.h"
#include "core/texts.h"

namespace {

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

Msg FieldName(HexField field) {
  switch (field) {
    case HexField::kCount:
      return Msg::kHexFieldCount;
    case HexField::kAddress:
      return Msg::kHexFieldAddress;
    case HexField::kType:
      return Msg::kHexFieldType;
    case HexField::kData:
      return Msg::kHexFieldData;
    case HexField::kChecksum:
      return Msg::kHexFieldChecksum;
  }
  return Msg::kHexFieldData;
}

// The finding as a message; its pieces (a field's name, what moved) are composed in the
// language of the line.
Message WarningOf(const HexFinding& f, uint32_t shift, uint32_t padding, Language language) {
  const std::string line = std::to_string(f.line);
  switch (f.kind) {
    case HexFindingKind::kChecksum:
      return {Msg::kHexWarningChecksum, {line, Hex(f.stated, 2), Hex(f.expected, 2)}};
    case HexFindingKind::kBadDigit:
      return {Msg::kHexWarningBadDigit, {line, TextOf(FieldName(f.field), language)}};
    case HexFindingKind::kShortRecord:
      return {Msg::kHexWarningShortRecord, {line}};
    case HexFindingKind::kOutsideText:
      return {Msg::kHexWarningOutsideText, {line}};
    case HexFindingKind::kFoldedSegment: {
      const Msg base = f.recordType == 0x02 ? Msg::kHexExtendedSegment : Msg::kHexExtendedLinear;
      return {Msg::kHexWarningFoldedSegment, {line, TextOf(base, language), Hex(f.value, 8)}};
    }
    case HexFindingKind::kCountedRecord: {
      std::string moved;
      if (shift > 0) moved += TextOf({Msg::kHexShift, {std::to_string(shift)}}, language);
      if (shift > 0 && padding > 0) moved += TextOf(Msg::kHexListSeparator, language);
      if (padding > 0) moved += TextOf({Msg::kHexPadding, {std::to_string(padding)}}, language);
      return {Msg::kHexWarningCountedRecord, {line, Hex(f.recordType, 2), moved}};
    }
    case HexFindingKind::kOverlap:
      return {Msg::kHexWarningOverlap, {line, std::to_string(f.value)}};
  }
  return {Msg::kHexWarningOutsideText, {line}};
}

}  // namespace

void ShowHexWarnings(InfoDisplay& dlg, const HexInspection& inspection) {
  const Language language = CurrentLanguage();
  for (const HexFinding& f : inspection.findings)
    AppendInfoLine(dlg, WarningOf(f, inspection.shift, inspection.padding, language));
  if (inspection.total > inspection.findings.size())
    AppendInfoLine(dlg, {Msg::kHexWarningMore,
                         {std::to_string(inspection.total - inspection.findings.size())}});
}
