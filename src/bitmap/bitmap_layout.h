// The one 8-bit grey bitmap layout that files and in-memory bitmaps share: a 1078-byte header
// (file header, information header, grey ramp palette) and rows of exactly width bytes, the
// image's last row first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvex::bitmap {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kGreyPaletteEntries = 256;
constexpr int kPaletteEntrySize = 4;  // blue, green, red, reserved
constexpr int kHeaderSize =
    kFileHeaderSize + kInfoHeaderSize + kGreyPaletteEntries * kPaletteEntrySize;  // 1078

// Field offsets, counted from the start of the file header.
constexpr int kPixelOffsetField = 10;
constexpr int kWidthField = 18;
constexpr int kHeightField = 22;
constexpr int kBitsPerPixelField = 28;
constexpr int kColoursUsedField = 46;

// The fixed size of fingerprint images built in memory, whatever the image settings say.
constexpr int kFingerWidth = 256;
constexpr int kFingerHeight = 288;
constexpr int kFingerBitmapSize = kHeaderSize + kFingerWidth * kFingerHeight;  // 74806
// What callers are told to allocate for an in-memory fingerprint bitmap: more than is written,
// kept because callers size their buffers by it.
constexpr int kFingerBitmapBufferSize = 75258;

// Writes the 1078-byte header for a width x height image into `header`.
void FillHeader(uint8_t* header, int width, int height);

// Where image row `row` (row 0 first in the caller's buffer) lies in the bitmap.
inline size_t RowOffset(int row, int width, int height) {
  return kHeaderSize + static_cast<size_t>(height - 1 - row) * static_cast<size_t>(width);
}

// Header and rows into `bitmap`, which must hold kHeaderSize + width x height bytes. Returns 1.
int BuildInMemory(uint8_t* bitmap, const uint8_t* image, int width, int height);

// Little-endian fields of a header.
uint32_t ReadLe32(const uint8_t* bytes);
uint16_t ReadLe16(const uint8_t* bytes);

}  // namespace morvex::bitmap
