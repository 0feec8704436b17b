#include "bitmap/bitmap_layout.h"

#include <cstring>

namespace morvex::bitmap {
namespace {

void PutLe32(uint8_t* at, uint32_t value) {
  // Lowest byte first: 1078 is stored as 36 04 00 00 in hex.
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

constexpr int kFileSizeField = 2;
constexpr int kPlanesField = 26;
constexpr int kPixelDataSizeField = 34;
constexpr int kPaletteStart = kFileHeaderSize + kInfoHeaderSize;

}  // namespace

void FillHeader(uint8_t* header, int width, int height) {
  std::memset(header, 0, kHeaderSize);
  header[0] = 'B';
  header[1] = 'M';
  // The true file and pixel-data sizes: common readers refuse a file whose header says 0
  // there. Resolutions and colour counts stay 0, which every reader takes.
  const uint64_t pixelBytes = width > 0 && height > 0 ? static_cast<uint64_t>(width) * height : 0;
  if (kHeaderSize + pixelBytes <= UINT32_MAX) {
    PutLe32(header + kFileSizeField, static_cast<uint32_t>(kHeaderSize + pixelBytes));
    PutLe32(header + kPixelDataSizeField, static_cast<uint32_t>(pixelBytes));
  }
  PutLe32(header + kPixelOffsetField, kHeaderSize);
  PutLe32(header + kFileHeaderSize, kInfoHeaderSize);
  PutLe32(header + kWidthField, static_cast<uint32_t>(width));
  PutLe32(header + kHeightField, static_cast<uint32_t>(height));
  PutLe16(header + kPlanesField, 1);
  PutLe16(header + kBitsPerPixelField, 8);
  for (int i = 0; i < kGreyPaletteEntries; ++i) {
    uint8_t* entry = header + kPaletteStart + i * kPaletteEntrySize;
    entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
  }
}

int BuildInMemory(uint8_t* bitmap, const uint8_t* image, int width, int height) {
  FillHeader(bitmap, width, height);
  if (width <= 0) return 1;
  for (int row = 0; row < height; ++row) {
    // For 256 x 288, row 0 goes to offset 74550 and row 287 to 1078, right after the header.
    std::memcpy(bitmap + RowOffset(row, width, height),
                image + static_cast<size_t>(row) * static_cast<size_t>(width),
                static_cast<size_t>(width));
  }
  return 1;
}

uint32_t ReadLe32(const uint8_t* bytes) {
  // The casts come before the shifts, so a top byte of 0x80 or more does not run into the sign bit
  // of an int.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t ReadLe16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace morvex::bitmap
