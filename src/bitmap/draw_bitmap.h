// The drawing routine: any in-memory bitmap of 1, 4 or 8 bits per pixel through a palette, or
// of 24 bits without one, into a window; and the pure rules it checks a bitmap by.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/display.h"

namespace morvex::bitmap {

constexpr char kInvalidColoursText[] = "Invalid color numbers!";
constexpr char kInvalidColoursCaption[] = "Error Message";
constexpr char kNoMemoryText[] = "Error alloc memory!";
constexpr char kNoMemoryCaption[] = "ErrorMessage";

// The colour table size: colours-used when not 0, else 2, 16, 256 or 0 for 1, 4, 8 or 24 bits
// per pixel; -1 for any other bit depth.
int64_t ColourCount(int bitsPerPixel, uint32_t coloursUsed);

// Bytes of pixel data: rows padded to four-byte words. -1 when width or height is not positive,
// the bit depth is outside 0..65535, or the size does not fit in 63 bits.
int64_t PixelDataSize(int bitsPerPixel, int32_t width, int32_t height);

// Draws `bitmap` (file layout, `bitmapSize` bytes readable) at the window's top-left, width x
// height of it. 1 drawn; 0 refused: a bit depth without a colour count or a pixel-data offset
// that does not follow the colour table (message "Invalid color numbers!"), no memory for the
// working copy or the palette (message "Error alloc memory!"), a bitmap that is shorter than
// its header says, or no window system to draw with.
int DrawBitmap(os::WindowId window, const uint8_t* bitmap, size_t bitmapSize, int width,
               int height);

}  // namespace morvex::bitmap
