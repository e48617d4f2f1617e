#include "commands/hex_warnings.h"

#include <cstdio>

#include "core/info_window.h"
#include "core/texts.h"

namespace {

// The window's language: these lines are composed here, not documented texts the window
// operations translate.
const char* In(const char* zh, const char* en) {
  return CurrentLanguage() == Language::kEnglish ? en : zh;
}

std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

const char* FieldName(HexField field) {
  switch (field) {
    case HexField::kCount:
      return In("长度字段", "the count field");
    case HexField::kAddress:
      return In("地址字段", "the address field");
    case HexField::kType:
      return In("类型字段", "the type field");
    case HexField::kData:
      return In("数据", "the data");
    case HexField::kChecksum:
      return In("校验和字段", "the checksum field");
  }
  return "";
}

// The id scripts key a finding's line on, by kind.
std::string_view HexWarningId(HexFindingKind kind) {
  switch (kind) {
    case HexFindingKind::kChecksum:
      return "hex_warning_checksum";
    case HexFindingKind::kBadDigit:
      return "hex_warning_bad_digit";
    case HexFindingKind::kShortRecord:
      return "hex_warning_short_record";
    case HexFindingKind::kOutsideText:
      return "hex_warning_outside_text";
    case HexFindingKind::kFoldedSegment:
      return "hex_warning_folded_segment";
    case HexFindingKind::kCountedRecord:
      return "hex_warning_counted_record";
    case HexFindingKind::kOverlap:
      return "hex_warning_overlap";
  }
  return "hex_warning";
}

}  // namespace

std::string HexWarningText(const HexFinding& f, uint32_t shift, uint32_t padding) {
  const std::string head = Format(In("警告：第%u行 ", "Warning: line %u: "), f.line);
  switch (f.kind) {
    case HexFindingKind::kChecksum:
      return head + Format(In("记录校验和错误（文件中为%02X，应为%02X）",
                              "record checksum wrong (the file has %02X, it should be %02X)"),
                           f.stated, f.expected);
    case HexFindingKind::kBadDigit:
      return head + FieldName(f.field) +
             In("含有非十六进制字符", " holds a character that is no hex digit");
    case HexFindingKind::kShortRecord:
      return head + In("记录不完整，后面的内容被当作本记录读入",
                       "record cut short: what follows was read into it");
    case HexFindingKind::kOutsideText:
      return head + In("记录之外的文字被忽略（缺少冒号？）",
                       "text outside records ignored (a colon missing?)");
    case HexFindingKind::kFoldedSegment:
      return head +
             (f.recordType == 0x02 ? In("扩展段地址", "extended segment address ")
                                   : In("扩展线性地址", "extended linear address ")) +
             Format(In("%08X未被采用，不同64K段的数据叠在一起",
                       "%08X not applied: data of different 64K segments lie on each other"),
                    f.value);
    case HexFindingKind::kCountedRecord: {
      std::string text = head + Format(In("类型%02X的记录被计入镜像：",
                                          "a record of type %02X was counted into the image: "),
                                       f.recordType);
      if (shift > 0) text += Format(In("数据后移%u字节", "data moved up by %u bytes"), shift);
      if (shift > 0 && padding > 0) text += In("，", ", ");
      if (padding > 0)
        text += Format(In("末尾多出%u字节0x00", "%u bytes of 0x00 added at the end"), padding);
      return text;
    }
    case HexFindingKind::kOverlap:
      return head + Format(In("数据与第%u行重叠", "data overlaps line %u"), f.value);
  }
  return head;
}

void ShowHexWarnings(DialogSurface& dlg, const HexInspection& inspection) {
  for (const HexFinding& f : inspection.findings)
    AppendComposedInfoLine(dlg, HexWarningText(f, inspection.shift, inspection.padding),
                           HexWarningId(f.kind));
  if (inspection.total > inspection.findings.size())
    AppendComposedInfoLine(
        dlg,
        Format(In("警告：另有%u处未列出", "Warning: %u more not listed"),
               static_cast<unsigned>(inspection.total - inspection.findings.size())),
        "hex_warning_more");
}
