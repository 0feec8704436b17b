// Reading the colour of one pixel of a device-independent bitmap, for drawing backends that
// have no bitmap support of their own.
#pragma once

#include <cstdint>

#include "os/display.h"

namespace morvex::os {

// The geometry of a DibView, from its information header.
struct DibGeometry {
  int32_t width;
  int32_t height;  // rows shown; the stored height's sign says the row order
  bool bottomUp;   // stored last row first (positive stored height)
  int bitsPerPixel;
  uint32_t rowBytes;  // padded to four-byte words
};

// False when the view is too short for its header, colour table or rows, or its bit depth is
// not 1, 4, 8 or 24.
bool ReadDibGeometry(const DibView& dib, DibGeometry* geometry);

// The colour of pixel (x, y), row 0 at the top, as 0xRRGGBB; indices beyond the colour table
// give black. x and y must lie inside the geometry.
uint32_t DibPixelRgb(const DibView& dib, const DibGeometry& geometry, int x, int y);

}  // namespace morvex::os
