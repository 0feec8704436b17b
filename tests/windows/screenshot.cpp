/*
 * Copies a window's rectangle from the screen into a 24-bit bitmap, counts a few of its colours
 * and writes the same pixel memory out as a BMP. SaveScreenshot holds all the GDI work;
 * ArtifactPath only builds a file name that a caller can hand to it. The order matters: repaint,
 * copy, flush, then read the pixels, and free the bitmap last, since it owns them.
 */
#include "screenshot.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

size_t SaveScreenshot(HWND window, const std::string& path) {
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return 0;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A positive height makes the bitmap bottom-up, which is the row order of a BMP file, so the
  // pixels can be written unchanged.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Painted before the copy: the dialog's thread is running its own modal loop.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GDI may batch the copy; without the flush the direct reads below could see old pixels.
  GdiFlush();

  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets (15 + 3) & ~3 =
  // 16.
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD imageSize = stride * static_cast<DWORD>(height);
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  std::vector<uint32_t> colours;
  for (int y = 0; y < height && colours.size() < 16; ++y) {
    for (int x = 0; x < width && colours.size() < 16; ++x) {
      const uint8_t* p = bytes + y * stride + x * 3;
      const uint32_t colour = p[0] | (p[1] << 8) | (p[2] << 16);
      bool seen = false;
      for (uint32_t c : colours)
        seen = seen || c == colour;
      if (!seen) colours.push_back(colour);
    }
  }

  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + imageSize;
  HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(out, &file, sizeof file, &written, nullptr);
    WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr);
    WriteFile(out, pixels, imageSize, &written, nullptr);
    CloseHandle(out);
  }

  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return colours.size();
}

std::string ArtifactPath(const char* name) {
  const char* folder = std::getenv("MORVEX_ARTIFACTS");
  std::string path = folder != nullptr && *folder != '\0' ? folder : ".";
  return path + "\\" + name;
}
