/*
 * Copies a window's rectangle from the screen into a GDI bitmap, then has GDI+ encode it and write
 * the file. The PNG encoder is looked up by MIME type, which works only between GDI+ startup and
 * shutdown. Any step that fails there yields false.
 */
#include "ui/screenshot_win32.h"

// GDI+ wants the COM property types, which WIN32_LEAN_AND_MEAN leaves out of windows.h.
#include <objidl.h>
// After objidl.h.
#include <gdiplus.h>

#include <vector>

#include "core/utf16_win32.h"

namespace {

bool PngEncoder(CLSID* clsid) {
  UINT count = 0, bytes = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return false;
  // Sized in bytes, not entries: the strings the entries point to lie in the same block, so it
  // must outlive encoders.
  std::vector<uint8_t> block(bytes);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(block.data());
  if (Gdiplus::GetImageEncoders(count, bytes, encoders) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (wcscmp(encoders[i].MimeType, L"image/png") == 0) {
      *clsid = encoders[i].Clsid;
      return true;
    }
  }
  return false;
}

}  // namespace

bool SaveWindowPng(HWND window, const std::string& path) {
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  // Copied from the screen, so that the frame and caption drawn by the system are in it.
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != FALSE;
  // GDI+ must not be handed a bitmap that is still selected into a device context.
  SelectObject(memory, previous);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  bool saved = false;
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (copied && Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) {
    {
      // The inner scope destroys picture before GdiplusShutdown, after which no GDI+ object may be
      // touched.
      Gdiplus::Bitmap picture(bitmap, nullptr);
      CLSID png;
      saved =
          PngEncoder(&png) && picture.Save(Utf8ToWide(path).c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
  }
  DeleteObject(bitmap);
  return saved;
}
