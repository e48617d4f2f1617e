#include "commands/hex_warnings.h"

#include <cstdio>

#include "core/info_window.h"

namespace {

std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

const char* FieldName(HexField field) {
  switch (field) {
    case HexField::kCount:
      return "长度字段";
    case HexField::kAddress:
      return "地址字段";
    case HexField::kType:
      return "类型字段";
    case HexField::kData:
      return "数据";
    case HexField::kChecksum:
      return "校验和字段";
  }
  return "";
}

}  // namespace

std::string HexWarningText(const HexFinding& f, uint32_t shift, uint32_t padding) {
  const std::string head = Format("警告：第%u行 ", f.line);
  switch (f.kind) {
    case HexFindingKind::kChecksum:
      return head + Format("记录校验和错误（文件中为%02X，应为%02X）", f.stated, f.expected);
    case HexFindingKind::kBadDigit:
      return head + FieldName(f.field) + "含有非十六进制字符";
    case HexFindingKind::kShortRecord:
      return head + "记录不完整，后面的内容被当作本记录读入";
    case HexFindingKind::kOutsideText:
      return head + "记录之外的文字被忽略（缺少冒号？）";
    case HexFindingKind::kFoldedSegment:
      return head + (f.recordType == 0x02 ? "扩展段地址" : "扩展线性地址") +
             Format("%08X未被采用，不同64K段的数据叠在一起", f.value);
    case HexFindingKind::kCountedRecord: {
      std::string text = head + Format("类型%02X的记录被计入镜像：", f.recordType);
      if (shift > 0) text += Format("数据后移%u字节", shift);
      if (shift > 0 && padding > 0) text += "，";
      if (padding > 0) text += Format("末尾多出%u字节0x00", padding);
      return text;
    }
    case HexFindingKind::kOverlap:
      return head + Format("数据与第%u行重叠", f.value);
  }
  return head;
}

HexWarningsShown g_hexWarningsShown;

void ShowHexWarnings(DialogSurface& dlg, const std::string& path) {
  g_hexWarningsShown = {path, InspectHexFile(path)};
  const HexInspection& inspection = g_hexWarningsShown.inspection;
  for (const HexFinding& f : inspection.findings)
    AppendInfoLine(dlg, HexWarningText(f, inspection.shift, inspection.padding));
  if (inspection.total > inspection.findings.size())
    AppendInfoLine(dlg,
                   Format("警告：另有%u处未列出",
                          static_cast<unsigned>(inspection.total - inspection.findings.size())));
}
