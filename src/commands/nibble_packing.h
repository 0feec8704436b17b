// Image pixels as the serial link carries them (two 4-bit pixels per byte, the first in the
// high nibble) and the row order of downloads. Pure functions on caller buffers.
#pragma once

#include <cstdint>

namespace morvex::command {

// Widens `packedCount` packed bytes into 2 * packedCount pixels: each nibble becomes a pixel's
// high nibble, its low nibble 0 (0xAB gives A0 B0). `pixels` must not overlap `packed`.
void UnpackPixels(const uint8_t* packed, int packedCount, uint8_t* pixels);

// Packs 2 * packedCount pixels in place into packedCount bytes, keeping each pixel's high
// nibble (A7 3F gives A3).
void PackPixelsInPlace(uint8_t* pixels, int packedCount);

// Copies `height` rows of `width` bytes from `image` to `out`, last row first. A height of 0
// or below copies nothing.
void ReverseRows(const uint8_t* image, int width, int height, uint8_t* out);

}  // namespace morvex::command
