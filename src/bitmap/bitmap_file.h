// Bitmap files: the layout of bitmap_layout.h written to a named file, and pixel data read
// back from one.
#pragma once

#include <cstdint>

namespace morvex::bitmap {

// Creates or truncates `fileName` and writes the header and the rows of the width x height
// `image`. 1, or 0 when the file cannot be created. Short writes go unreported.
int WriteFile(const char* fileName, const uint8_t* image, int width, int height);

// Reads `byteCount` bytes from offset 1078 of `fileName` into `image`, looking at nothing in
// the header (files of other layouts are read the same way). 1 when all were read, else 0.
int ReadPixels(const char* fileName, uint8_t* image, int byteCount);

}  // namespace morvex::bitmap
