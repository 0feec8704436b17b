// Captured images as bitmap files a person can open.
#pragma once

namespace morvex::cli {

// True when `path` ends in ".bmp" (any case): the image is then saved as a bitmap.
bool NamesBitmap(const char* path);

// Saves the image (of the library's image size) as an 8-bit grey bitmap; an exit code.
int WriteBitmapFile(const char* path, const unsigned char* image);

}  // namespace morvex::cli
