// A grey image as a PNG file: 8-bit greyscale, rows top first, stored without compression so
// the encoder stays a few lines and needs no other library.
#pragma once

#include <string>

namespace morvex::console {

// width x height pixel bytes, row 0 first.
std::string EncodeGreyPng(const unsigned char* pixels, int width, int height);

}  // namespace morvex::console
