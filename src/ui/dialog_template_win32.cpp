#include "ui/dialog_template_win32.h"

#include <commctrl.h>

#include <string>
#include <string_view>

#include "core/texts.h"
#include "core/utf16_win32.h"

namespace {

// Predefined window classes of dialog items, by ordinal.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;
constexpr WORD kComboBoxClass = 0x0085;

constexpr BYTE kGb2312Charset = 134;

// Appends WORDs to a byte stream kept in DWORDs, so that the start is DWORD-aligned.
class TemplateWriter {
 public:
  void Word(WORD w) {
    if (words_ % 2 == 0) data_.push_back(0);
    auto* half = reinterpret_cast<WORD*>(data_.data()) + words_;
    *half = w;
    ++words_;
  }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  void Short(short s) { Word(static_cast<WORD>(s)); }
  void Text(const std::string& utf8) {
    for (wchar_t c : Utf8ToWide(utf8)) Word(static_cast<WORD>(c));
    Word(0);
  }
  void Ordinal(WORD ordinal) {
    Word(0xFFFF);
    Word(ordinal);
  }
  void AlignDword() {
    if (words_ % 2 != 0) Word(0);
  }
  // Two bytes in one WORD, the first at the lower address (the font's italic and charset).
  void Bytes(BYTE first, BYTE second) { Word(static_cast<WORD>(first | (second << 8))); }
  std::vector<DWORD> Take() { return std::move(data_); }

 private:
  std::vector<DWORD> data_;
  size_t words_ = 0;
};

DWORD DialogStyle(uint32_t style) {
  DWORD s = WS_POPUP | DS_SETFONT;
  if (style & ds::kCaption) s |= WS_CAPTION;
  if (style & ds::kSysMenu) s |= WS_SYSMENU;
  if (style & ds::kMinimizeBox) s |= WS_MINIMIZEBOX;
  if (style & ds::kModalFrame) s |= DS_MODALFRAME;
  if (style & ds::kSetForeground) s |= DS_SETFOREGROUND;
  return s;
}

}  // namespace

DWORD ControlWindowStyle(ControlKind kind, uint32_t style) {
  DWORD s = WS_CHILD | WS_VISIBLE;
  if (style & cs::kBorder) s |= WS_BORDER;
  if (style & cs::kVScroll) s |= WS_VSCROLL;
  if (style & cs::kHScroll) s |= WS_HSCROLL;
  switch (kind) {
    case ControlKind::kPushButton:
      s |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
    case ControlKind::kDefPushButton:
      s |= BS_DEFPUSHBUTTON | WS_TABSTOP;
      break;
    case ControlKind::kAutoCheckBox:
      s |= BS_AUTOCHECKBOX | WS_TABSTOP;
      break;
    case ControlKind::kGroupBox:
      s |= BS_GROUPBOX;
      break;
    case ControlKind::kStatic:
      s |= SS_LEFT | WS_GROUP;
      if (style & cs::kNoPrefix) s |= SS_NOPREFIX;
      if (style & cs::kCenterImage) s |= SS_CENTERIMAGE;
      break;
    case ControlKind::kIcon:
      s |= SS_ICON;
      break;
    case ControlKind::kEdit:
      s |= ES_LEFT | WS_TABSTOP;
      if (style & cs::kAutoHScroll) s |= ES_AUTOHSCROLL;
      if (style & cs::kReadOnly) s |= ES_READONLY;
      break;
    case ControlKind::kComboBox:
      s |= WS_TABSTOP | ((style & cs::kDropDownList) ? CBS_DROPDOWNLIST : CBS_DROPDOWN);
      break;
    case ControlKind::kProgressBar:
      break;
  }
  if (style & cs::kMultiline) {
    if (kind == ControlKind::kEdit) {
      s |= ES_MULTILINE | ES_AUTOVSCROLL;
    } else if (kind != ControlKind::kStatic) {
      s |= BS_MULTILINE;
    }
  }
  return s;
}

std::vector<DWORD> BuildDialogTemplateEx(const DialogTemplate& dialog,
                                         std::span<const ControlTemplate> extras, int fontPoints) {
  TemplateWriter w;
  w.Word(1);       // dlgVer
  w.Word(0xFFFF);  // signature: the extended form
  w.Dword(0);      // helpID
  w.Dword(0);      // exStyle
  w.Dword(DialogStyle(dialog.style));
  w.Word(static_cast<WORD>(dialog.controls.size() + extras.size()));
  w.Short(0);  // x, y: placed by the system's default
  w.Short(0);
  w.Short(static_cast<short>(dialog.width));
  w.Short(static_cast<short>(dialog.height));
  w.Word(0);  // no menu
  w.Word(0);  // the predefined dialog class
  w.Text(CaptionText(dialog.caption));
  // The font, because DS_SETFONT: size, weight, italic, character set, face.
  w.Word(static_cast<WORD>(fontPoints > 0 ? fontPoints : dialog.fontPoints));
  w.Word(FW_NORMAL);
  const bool chinese = std::string_view(dialog.fontFace) == kChineseDialogFace;
  w.Bytes(FALSE, chinese ? kGb2312Charset : DEFAULT_CHARSET);
  w.Text(dialog.fontFace);

  auto control = [&w](const ControlTemplate& c) {
    w.AlignDword();
    w.Dword(0);  // helpID
    w.Dword(0);  // exStyle
    w.Dword(ControlWindowStyle(c.kind, c.style));
    w.Short(static_cast<short>(c.x));
    w.Short(static_cast<short>(c.y));
    w.Short(static_cast<short>(c.width));
    w.Short(static_cast<short>(c.height));
    w.Dword(static_cast<DWORD>(c.id == kNoControlId ? 0xFFFF : c.id));
    switch (c.kind) {
      case ControlKind::kPushButton:
      case ControlKind::kDefPushButton:
      case ControlKind::kAutoCheckBox:
      case ControlKind::kGroupBox:
        w.Ordinal(kButtonClass);
        break;
      case ControlKind::kStatic:
      case ControlKind::kIcon:
        w.Ordinal(kStaticClass);
        break;
      case ControlKind::kEdit:
        w.Ordinal(kEditClass);
        break;
      case ControlKind::kComboBox:
        w.Ordinal(kComboBoxClass);
        break;
      case ControlKind::kProgressBar:
        w.Text(WideToUtf8(PROGRESS_CLASSW));
        break;
    }
    w.Text(CaptionText(c.caption));
    w.Word(0);  // no creation data
  };
  for (const ControlTemplate& c : dialog.controls) control(c);
  for (const ControlTemplate& c : extras) control(c);
  return w.Take();
}
