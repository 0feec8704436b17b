#include "commands/nibble_packing.h"

#include <cstring>

namespace morvex::command {
namespace {

constexpr uint8_t kHighNibble = 0xF0;
constexpr uint8_t kLowNibble = 0x0F;
constexpr int kNibbleBits = 4;

}  // namespace

void UnpackPixels(const uint8_t* packed, int packedCount, uint8_t* pixels) {
  for (int i = 0; i < packedCount; ++i) {
    pixels[2 * i] = static_cast<uint8_t>(packed[i] & kHighNibble);
    pixels[2 * i + 1] = static_cast<uint8_t>((packed[i] & kLowNibble) << kNibbleBits);
  }
}

void PackPixelsInPlace(uint8_t* pixels, int packedCount) {
  // Byte i is written after bytes 2i and 2i + 1 are read, and i <= 2i, so in place is safe.
  for (int i = 0; i < packedCount; ++i) {
    pixels[i] =
        static_cast<uint8_t>((pixels[2 * i] & kHighNibble) + (pixels[2 * i + 1] >> kNibbleBits));
  }
}

void ReverseRows(const uint8_t* image, int width, int height, uint8_t* out) {
  for (int r = 0; r < height; ++r) {
    std::memcpy(out + static_cast<size_t>(r) * static_cast<size_t>(width),
                image + static_cast<size_t>(height - 1 - r) * static_cast<size_t>(width),
                static_cast<size_t>(width));
  }
}

}  // namespace morvex::command
