// The bitmap rules on any in-memory bitmap: the drawing routine's colour count, pixel-data
// offset and size checks (UndefinedBehaviorSanitizer sees any overflow), and, for what it
// hands to the display, the pixel reader of the backends without bitmap support, which must
// stay inside the copy for every pixel it is asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitmap/draw_bitmap.h"
#include "fake_platform.h"
#include "os/dib_pixels.h"

namespace {

constexpr int kMostPixelsRead = 4096;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads pixels spread over the whole geometry: the corners first, then a grid.
void ReadPixels(const morvex::os::DibView& dib, const morvex::os::DibGeometry& geometry) {
  const int64_t columns = geometry.width;
  const int64_t rows = geometry.height;
  const int64_t stepX = columns / 64 + 1;
  const int64_t stepY = rows / 64 + 1;
  int read = 0;
  for (int64_t y : {int64_t{0}, rows - 1})
    for (int64_t x : {int64_t{0}, columns - 1})
      morvex::os::DibPixelRgb(dib, geometry, static_cast<int>(x), static_cast<int>(y));
  for (int64_t y = 0; y < rows && read < kMostPixelsRead; y += stepY) {
    for (int64_t x = 0; x < columns && read < kMostPixelsRead; x += stepX, ++read) {
      const uint32_t rgb =
          morvex::os::DibPixelRgb(dib, geometry, static_cast<int>(x), static_cast<int>(y));
      Require(rgb <= 0xFFFFFF);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // On the heap, exactly as long as the input.
  const std::vector<uint8_t> bitmap(data, data + size);
  morvex::test::ScopedFakePlatform platform;
  const int drawn = morvex::bitmap::DrawBitmap(1, bitmap.data(), bitmap.size(), 256, 288);
  Require(drawn == 0 || drawn == 1);
  Require(platform.display.drawings.size() == static_cast<size_t>(drawn));
  if (drawn == 1) {
    const auto& drawing = platform.display.drawings[0];
    Require(drawing.dib.size() + 14 <= size);
    const morvex::os::DibView dib{drawing.dib.data(), drawing.dib.size(), drawing.colourCount};
    morvex::os::DibGeometry geometry{};
    if (morvex::os::ReadDibGeometry(dib, &geometry)) ReadPixels(dib, geometry);
  }
  // The same bytes as an information header alone, with a colour count from the input.
  if (size >= 1) {
    const morvex::os::DibView raw{bitmap.data() + 1, size - 1, data[0]};
    morvex::os::DibGeometry geometry{};
    if (morvex::os::ReadDibGeometry(raw, &geometry)) ReadPixels(raw, geometry);
  }
  return 0;
}
