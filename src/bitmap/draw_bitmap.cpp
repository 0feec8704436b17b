#include "bitmap/draw_bitmap.h"

#include "bitmap/bitmap_layout.h"
#include "os/platform.h"

namespace morvex::bitmap {
namespace {

constexpr int kInfoWidthField = kWidthField;
constexpr int kInfoHeightField = kHeightField;

}  // namespace

int64_t ColourCount(int bitsPerPixel, uint32_t coloursUsed) {
  if (coloursUsed != 0) return coloursUsed;
  switch (bitsPerPixel) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    case 24:
      return 0;
    default:
      return -1;
  }
}

int64_t PixelDataSize(int bitsPerPixel, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return -1;
  const int64_t wordsPerRow = (static_cast<int64_t>(bitsPerPixel) * width + 31) / 32;
  return wordsPerRow * 4 * height;
}

int DrawBitmap(os::WindowId window, const uint8_t* bitmap, size_t bitmapSize, int width,
               int height) {
  os::Display& display = *os::Current().display;
  if (bitmap == nullptr || bitmapSize < static_cast<size_t>(kFileHeaderSize + kInfoHeaderSize)) {
    return 0;
  }
  const uint32_t pixelOffset = ReadLe32(bitmap + kPixelOffsetField);
  const int bitsPerPixel = ReadLe16(bitmap + kBitsPerPixelField);
  const int64_t colours = ColourCount(bitsPerPixel, ReadLe32(bitmap + kColoursUsedField));
  if (colours < 0 ||
      pixelOffset != kFileHeaderSize + kInfoHeaderSize + kPaletteEntrySize * colours) {
    display.ShowMessage(window, kInvalidColoursText, kInvalidColoursCaption);
    return 0;
  }
  const int64_t pixelBytes =
      PixelDataSize(bitsPerPixel, static_cast<int32_t>(ReadLe32(bitmap + kInfoWidthField)),
                    static_cast<int32_t>(ReadLe32(bitmap + kInfoHeightField)));
  const int64_t copyBytes = kInfoHeaderSize + kPaletteEntrySize * colours + pixelBytes;
  // A header that promises more than the buffer holds would send the copy past its end.
  if (pixelBytes < 0 || kFileHeaderSize + copyBytes > static_cast<int64_t>(bitmapSize)) return 0;

  const os::DibView dib{bitmap + kFileHeaderSize, static_cast<size_t>(copyBytes),
                        static_cast<int>(colours)};
  switch (display.Draw(window, dib, width, height)) {
    case os::DrawResult::kDrawn:
      return 1;
    case os::DrawResult::kNoMemory:
    case os::DrawResult::kNoPalette:
      display.ShowMessage(window, kNoMemoryText, kNoMemoryCaption);
      return 0;
    case os::DrawResult::kNoDisplay:
      break;
  }
  return 0;
}

}  // namespace morvex::bitmap
