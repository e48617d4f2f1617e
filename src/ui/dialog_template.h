// Dialog templates as data: the dialogs' captions, sizes and controls in dialog units,
// the way the resource script lays them out. The builder turns a template into widgets.
#pragma once

#include <cstdint>
#include <span>

enum class ControlKind {
  kPushButton,
  kDefPushButton,
  kAutoCheckBox,
  kStatic,
  kIcon,
  kEdit,
  kGroupBox,
  kComboBox,
  kProgressBar,
};

// Control style flags (only those the dialogs use).
namespace cs {
inline constexpr uint32_t kMultiline = 1u << 0;     // button caption wraps; edit has lines
inline constexpr uint32_t kBorder = 1u << 1;        // thin frame
inline constexpr uint32_t kReadOnly = 1u << 2;      // edit
inline constexpr uint32_t kVScroll = 1u << 3;       // vertical scroll bar
inline constexpr uint32_t kHScroll = 1u << 4;       // horizontal scroll bar
inline constexpr uint32_t kAutoHScroll = 1u << 5;   // edit scrolls with the caret
inline constexpr uint32_t kCenterImage = 1u << 6;   // static text centred vertically
inline constexpr uint32_t kNoPrefix = 1u << 7;      // '&' is shown, not a mnemonic
inline constexpr uint32_t kDropDownList = 1u << 8;  // combo box without an edit
}  // namespace cs

// Dialog style flags.
namespace ds {
inline constexpr uint32_t kCaption = 1u << 0;
inline constexpr uint32_t kSysMenu = 1u << 1;
inline constexpr uint32_t kMinimizeBox = 1u << 2;
inline constexpr uint32_t kModalFrame = 1u << 3;
inline constexpr uint32_t kSetForeground = 1u << 4;
}  // namespace ds

inline constexpr int kNoControlId = -1;  // IDC_STATIC

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* caption;      // UTF-8
  int x, y, width, height;  // dialog units
  uint32_t style;
};

struct DialogTemplate {
  int id;
  const char* caption;  // UTF-8
  int width, height;    // client area, dialog units
  const char* fontFace;
  int fontPoints;
  uint32_t style;
  std::span<const ControlTemplate> controls;
};

// The Chinese face the templates name (SimSun, by its Chinese name, as the resource script
// had it): captions in it need the GB2312 character set and a CJK fallback.
extern const char kChineseDialogFace[];

// The template with this resource id; nullptr when there is none.
const DialogTemplate* FindDialogTemplate(int id);

// The string resource with this id (UTF-8); nullptr when there is none.
const char* FindStringResource(int id);
