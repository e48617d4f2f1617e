// The in-memory dialog templates: the dialogs the system builds from them have the
// documented captions, controls, classes and rectangles (in dialog units).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include <string>
#include <vector>

#include "core/utf16_win32.h"
#include "ui/dialog_template.h"
#include "ui/dialog_template_win32.h"

namespace {

INT_PTR CALLBACK NoHandlers(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// A dialog built (not shown) from template id; destroyed with the object.
class BuiltDialog {
 public:
  explicit BuiltDialog(int id) : data_(BuildDialogTemplateEx(*FindDialogTemplate(id))) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    hwnd_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                       reinterpret_cast<LPCDLGTEMPLATEW>(data_.data()), nullptr,
                                       NoHandlers, 0);
  }
  ~BuiltDialog() {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  HWND hwnd() const { return hwnd_; }

  std::string Text(HWND w) const {
    wchar_t buf[256] = {};
    GetWindowTextW(w, buf, 256);
    return WideToUtf8(buf);
  }
  std::string ClassOf(int id) const {
    wchar_t buf[64] = {};
    GetClassNameW(GetDlgItem(hwnd_, id), buf, 64);
    return WideToUtf8(buf);
  }
  // The control's rectangle in pixels: position and size each mapped from dialog units
  // (MapDialogRect), as the dialog manager places a control.
  RECT Expected(int x, int y, int w, int h) const {
    RECT r{x, y, w, h};
    MapDialogRect(hwnd_, &r);
    return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom};
  }
  RECT Actual(int id) const {
    RECT r;
    GetWindowRect(GetDlgItem(hwnd_, id), &r);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

 private:
  std::vector<DWORD> data_;
  HWND hwnd_ = nullptr;
};

struct ControlCase {
  int id;
  const char* className;
  const char* caption;
  int x, y, w, h;
};

TEST(DialogTemplateWin32, MainDialogHasTheDocumentedControls) {
  BuiltDialog dlg(102);
  ASSERT_NE(dlg.hwnd(), nullptr);
  EXPECT_EQ(dlg.Text(dlg.hwnd()), "Qarvel Pro_1.1.1(2022-09-21)");
  const LONG style = GetWindowLongW(dlg.hwnd(), GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);

  const ControlCase cases[] = {
      {2, "Button", "退出", 27, 343, 87, 20},
      {1031, "Button", "在线烧录", 27, 247, 87, 20},
      {1036, "Button", "固件数据载入", 191, 31, 48, 14},
      {1038, "Button", "烧录次数(最大值9999999)", 17, 110, 104, 10},
      {1057, "Button", "Qarvel Pro固件升级", 355, 20, 73, 83},
      {1061, "Button", "BOOT文件  APP文件", 146, 66, 44, 23},
      {1063, "Button", "普通下载", 19, 50, 46, 10},
      {1033, "Static", "芯片选型:", 19, 31, 36, 8},
      {1049, "Static", "0%", 406, 351, 18, 9},
      {1050, "Static", "校验和:0", 350, 326, 62, 16},
      {1001, "Edit", "", 145, 123, 273, 199},
      {1044, "Edit", "", 36, 164, 76, 14},
      {1017, "msctls_progress32", "", 141, 348, 262, 14},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.id);
    const HWND w = GetDlgItem(dlg.hwnd(), c.id);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(dlg.ClassOf(c.id), c.className);
    EXPECT_EQ(dlg.Text(w), c.caption);
    const RECT want = dlg.Expected(c.x, c.y, c.w, c.h), got = dlg.Actual(c.id);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
  }
  // Check boxes toggle themselves; the information window is read-only with lines.
  EXPECT_EQ(GetWindowLongW(GetDlgItem(dlg.hwnd(), 1053), GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);
  const LONG info = GetWindowLongW(GetDlgItem(dlg.hwnd(), 1001), GWL_STYLE);
  EXPECT_TRUE(info & ES_READONLY);
  EXPECT_TRUE(info & ES_MULTILINE);
  EXPECT_EQ(GetWindowLongW(GetDlgItem(dlg.hwnd(), 1000), GWL_STYLE) & 0x3L, CBS_DROPDOWNLIST);
  // "退出" is the default push button.
  EXPECT_EQ(LOWORD(SendMessageW(dlg.hwnd(), DM_GETDEFID, 0, 0)), 2);
}

TEST(DialogTemplateWin32, AboutAndPairDialogs) {
  BuiltDialog about(100);
  ASSERT_NE(about.hwnd(), nullptr);
  EXPECT_EQ(about.Text(about.hwnd()), "关于 MerivanePROM开发工具");
  EXPECT_EQ(about.Text(GetDlgItem(about.hwnd(), 1)), "OK");
  bool versionLine = false;
  for (HWND c = GetWindow(about.hwnd(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    versionLine = versionLine || about.Text(c) == "Merivane, Version 1.0";
  EXPECT_TRUE(versionLine);

  BuiltDialog pair(156);
  ASSERT_NE(pair.hwnd(), nullptr);
  EXPECT_EQ(pair.Text(GetDlgItem(pair.hwnd(), 1065)), "载入");
  EXPECT_EQ(pair.Text(GetDlgItem(pair.hwnd(), 1)), "确定");
  EXPECT_EQ(pair.Text(GetDlgItem(pair.hwnd(), 2)), "取消");
  EXPECT_EQ(pair.ClassOf(1023), "Edit");
  EXPECT_EQ(pair.ClassOf(1060), "Edit");
}

}  // namespace
