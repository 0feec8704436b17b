#include "bitmap/draw_bitmap.h"

#include <cstdint>

#include "bitmap/bitmap_layout.h"
#include "os/platform.h"

namespace morvex::bitmap {
namespace {

constexpr int kInfoWidthField = kWidthField;
constexpr int kInfoHeightField = kHeightField;
constexpr int kLargestBitDepth = 0xFFFF;  // the field's 16 bits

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
  if (width <= 0 || height <= 0 || bitsPerPixel < 0 || bitsPerPixel > kLargestBitDepth) return -1;
  // At most 65535 x (2^31 - 1) bits: a row's bytes fit 48 bits, the rows of a header do not
  // always fit 63.
  const int64_t rowBytes = (static_cast<int64_t>(bitsPerPixel) * width + 31) / 32 * 4;
  if (rowBytes > INT64_MAX / height) return -1;
  return rowBytes * height;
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
  // A header that promises more than the buffer holds would send the copy past its end. The
  // pixel bytes are compared first, so the sum below cannot overflow.
  const auto available = static_cast<int64_t>(bitmapSize);
  if (pixelBytes < 0 || pixelBytes > available) return 0;
  const int64_t copyBytes = kInfoHeaderSize + kPaletteEntrySize * colours + pixelBytes;
  if (kFileHeaderSize + copyBytes > available) return 0;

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
