// Drawing on Windows with GDI: a global-memory copy of the bitmap, a logical palette from its
// colour table, a device-dependent bitmap in a memory context, one unscaled StretchBlt.
#include <windows.h>

#include <cstring>

#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

constexpr WORD kPaletteVersion = 0x300;
constexpr size_t kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr size_t kPaletteHeaderSize = 8;  // version, count, room for the first entry

// A palette from the copy's colour table (blue, green, red, reserved per entry); null when its
// memory or the palette itself cannot be had.
HPALETTE MakePalette(const uint8_t* colourTable, int colourCount) {
  HLOCAL memory = LocalAlloc(LHND, kPaletteHeaderSize + sizeof(PALETTEENTRY) * colourCount);
  if (memory == nullptr) return nullptr;
  auto* logical = static_cast<LOGPALETTE*>(LocalLock(memory));
  HPALETTE palette = nullptr;
  if (logical != nullptr) {
    logical->palVersion = kPaletteVersion;
    logical->palNumEntries = static_cast<WORD>(colourCount);
    for (int i = 0; i < colourCount; ++i) {
      const uint8_t* entry = colourTable + 4 * i;
      logical->palPalEntry[i] = {entry[2], entry[1], entry[0], 0};
    }
    palette = CreatePalette(logical);
    LocalUnlock(memory);
  }
  LocalFree(memory);
  return palette;
}

DrawResult DrawWithGdi(HWND window, const DibView& dib, int width, int height) {
  HGLOBAL copy = GlobalAlloc(GHND, dib.size);
  if (copy == nullptr) return DrawResult::kNoMemory;
  auto* info = static_cast<uint8_t*>(GlobalLock(copy));
  if (info == nullptr) {
    GlobalFree(copy);
    return DrawResult::kNoMemory;
  }
  std::memcpy(info, dib.data, dib.size);

  HPALETTE palette = nullptr;
  if (dib.colourCount != 0) {
    palette = MakePalette(info + kInfoHeaderSize, dib.colourCount);
    if (palette == nullptr) {
      GlobalUnlock(copy);
      GlobalFree(copy);
      return DrawResult::kNoPalette;
    }
  }

  HDC windowDc = GetDC(window);
  HPALETTE replaced = nullptr;
  if (palette != nullptr) {
    replaced = SelectPalette(windowDc, palette, FALSE);
    RealizePalette(windowDc);
  }
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(info);
  const uint8_t* pixels = info + kInfoHeaderSize + 4 * static_cast<size_t>(dib.colourCount);
  HBITMAP bitmap = CreateDIBitmap(windowDc, header, CBM_INIT, pixels,
                                  reinterpret_cast<const BITMAPINFO*>(info), DIB_RGB_COLORS);
  HDC memoryDc = CreateCompatibleDC(windowDc);
  SelectObject(memoryDc, bitmap);
  StretchBlt(windowDc, 0, 0, width, height, memoryDc, 0, 0, width, height, SRCCOPY);
  if (palette != nullptr && replaced != nullptr) {
    SelectPalette(windowDc, replaced, FALSE);
    RealizePalette(windowDc);
  }

  DeleteDC(memoryDc);
  ReleaseDC(window, windowDc);
  GlobalUnlock(copy);
  GlobalFree(copy);
  DeleteObject(bitmap);
  if (palette != nullptr) DeleteObject(palette);
  return DrawResult::kDrawn;
}

class GdiDisplay final : public Display {
 public:
  DrawResult Draw(WindowId window, const DibView& dib, int width, int height) override {
    return DrawWithGdi(reinterpret_cast<HWND>(window), dib, width, height);
  }
  void ShowMessage(WindowId window, const char* text, const char* caption) override {
    MessageBoxA(reinterpret_cast<HWND>(window), text, caption, MB_ICONEXCLAMATION | MB_OK);
  }
};

}  // namespace

Display& WindowDisplay() {
  static GdiDisplay display;
  return display;
}

}  // namespace morvex::os::win32
