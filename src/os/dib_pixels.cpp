/*
 * Looks up single pixel colours in a bitmap held in memory as header, colour table and rows.
 * ReadDibGeometry checks the view once and fills a DibGeometry; DibPixelRgb relies on that result
 * and itself checks only the palette index. Call it only after a true return, with the same
 * unchanged view. No state is kept between calls.
 */
#include "os/dib_pixels.h"

namespace morvex::os {
namespace {

constexpr int kInfoHeaderSize = 40;
constexpr int kEntrySize = 4;

uint32_t Le32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

bool ReadDibGeometry(const DibView& dib, DibGeometry* geometry) {
  if (dib.data == nullptr || dib.size < static_cast<size_t>(kInfoHeaderSize)) return false;
  const auto width = static_cast<int32_t>(Le32(dib.data + 4));
  const auto storedHeight = static_cast<int32_t>(Le32(dib.data + 8));
  const int bits = dib.data[14] | dib.data[15] << 8;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  // INT32_MIN is refused because its magnitude, 2^31, does not fit the int32_t height.
  if (width <= 0 || storedHeight == 0 || storedHeight == INT32_MIN) return false;
  if (dib.colourCount < 0 || (bits != 24 && dib.colourCount == 0)) return false;
  // Rounds the row up to whole 32-bit words: 33 pixels of 1 bit give (33 + 31) / 32 * 4 = 8 bytes.
  const int64_t rowBytes = (static_cast<int64_t>(bits) * width + 31) / 32 * 4;
  const int64_t height = storedHeight < 0 ? -static_cast<int64_t>(storedHeight) : storedHeight;
  // Rows of 24 bits and 2^31 - 1 pixels times 2^31 rows pass 63 bits: divide, don't multiply.
  const auto size = static_cast<int64_t>(dib.size);
  const int64_t table = static_cast<int64_t>(kEntrySize) * dib.colourCount;
  if (kInfoHeaderSize + table > size) return false;
  // The rounded-down quotient is the longest row that fits: 100 bytes left for 3 rows allow 33, so
  // rows of 36 are refused.
  if (rowBytes > (size - kInfoHeaderSize - table) / height) return false;
  *geometry = {width, static_cast<int32_t>(height), storedHeight > 0, bits,
               static_cast<uint32_t>(rowBytes)};
  return true;
}

uint32_t DibPixelRgb(const DibView& dib, const DibGeometry& geometry, int x, int y) {
  const uint8_t* table = dib.data + kInfoHeaderSize;
  const uint8_t* pixels = table + static_cast<size_t>(kEntrySize) * dib.colourCount;
  // In a bottom-up bitmap of height 10, y = 0 reads stored row 9.
  const int storedRow = geometry.bottomUp ? geometry.height - 1 - y : y;
  const uint8_t* row = pixels + static_cast<size_t>(storedRow) * geometry.rowBytes;
  if (geometry.bitsPerPixel == 24) {
    const uint8_t* p = row + static_cast<size_t>(x) * 3;  // blue, green, red
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  }
  const int bits = geometry.bitsPerPixel;
  // At 4 bits, x = 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
  const size_t bitIndex = static_cast<size_t>(x) * static_cast<size_t>(bits);
  // The leftmost pixel of a byte is in its most significant bits.
  const int shift = 8 - bits - static_cast<int>(bitIndex % 8);
  const int index = (row[bitIndex / 8] >> shift) & ((1 << bits) - 1);
  if (index >= dib.colourCount) return 0;
  const uint8_t* entry = table + static_cast<size_t>(index) * kEntrySize;
  return static_cast<uint32_t>(entry[2]) << 16 | static_cast<uint32_t>(entry[1]) << 8 | entry[0];
}

}  // namespace morvex::os
