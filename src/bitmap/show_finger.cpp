// Drawing a fingerprint image into the caller's window.
#include <cstdint>
#include <memory>
#include <new>

#include "MorvexAPIEx.h"
#include "bitmap/bitmap_layout.h"
#include "bitmap/draw_bitmap.h"

namespace {

// The module's code for an image it cannot use; the caller reads it as "not drawn".
constexpr int kNotDrawn = 21;

// On the heap: too big for every caller's stack.
struct WorkingBitmap {
  uint8_t bytes[morvex::bitmap::kFingerBitmapBufferSize];
};

}  // namespace

using namespace morvex::bitmap;

extern "C" int MORVEX_CALL KelShowFingerData(void* window, const unsigned char* image) {
  if (image == nullptr) return kNotDrawn;
  std::unique_ptr<WorkingBitmap> bitmap(new (std::nothrow) WorkingBitmap);
  if (!bitmap) return kNotDrawn;
  BuildInMemory(bitmap->bytes, image, kFingerWidth, kFingerHeight);
  const int drawn = DrawBitmap(reinterpret_cast<morvex::os::WindowId>(window), bitmap->bytes,
                               kFingerBitmapSize, kFingerWidth, kFingerHeight);
  return drawn ? MORVEX_OK : kNotDrawn;
}
