/*
 * Moves pixels between memory and bitmap files, with FillHeader and RowOffset deciding where
 * everything lies. Reading takes the bytes in file order, so rows written by WriteFile come back
 * last row first.
 */
#include "bitmap/bitmap_file.h"

#include <cstdio>

#include "bitmap/bitmap_layout.h"

namespace morvex::bitmap {

int WriteFile(const char* fileName, const uint8_t* image, int width, int height) {
  std::FILE* file = std::fopen(fileName, "wb");
  if (file == nullptr) return 0;
  uint8_t header[kHeaderSize];
  FillHeader(header, width, height);
  std::fwrite(header, 1, sizeof header, file);
  // Rows go to their own offsets, so the last image row lands first as the layout wants.
  for (int row = 0; width > 0 && row < height; ++row) {
    // Row 0 seeks beyond the current end of the file; the later rows fill the gap.
    if (std::fseek(file, static_cast<long>(RowOffset(row, width, height)), SEEK_SET) != 0) break;
    std::fwrite(image + static_cast<size_t>(row) * static_cast<size_t>(width), 1,
                static_cast<size_t>(width), file);
  }
  std::fclose(file);
  return 1;
}

int ReadPixels(const char* fileName, uint8_t* image, int byteCount) {
  std::FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return 0;
  size_t read = 0;
  // A negative count asks for nothing here and fails at the return; it must not become a huge
  // size_t.
  const size_t wanted = byteCount > 0 ? static_cast<size_t>(byteCount) : 0;
  if (std::fseek(file, kHeaderSize, SEEK_SET) == 0) read = std::fread(image, 1, wanted, file);
  std::fclose(file);
  return byteCount >= 0 && read == wanted ? 1 : 0;
}

}  // namespace morvex::bitmap
