// The bitmap exports: an image to a file, a file's pixel data to a buffer, an image to a
// bitmap in memory.
#include "MorvexAPIEx.h"
#include "bitmap/bitmap_file.h"
#include "bitmap/bitmap_layout.h"
#include "settings/library_settings.h"

using namespace morvex::bitmap;

extern "C" int MORVEX_CALL KelImgData2BMP(const unsigned char* image, const char* fileName) {
  if (image == nullptr) return MORVEX_ERR_SEND;
  if (fileName == nullptr) return MORVEX_ERR_FILE_CREATE;
  const auto& settings = morvex::Settings();
  const int width = settings.imageWidth;
  const int height = settings.imageHeight;
  // A negative size describes no image; a size of 0 makes a file of the header alone.
  if (width < 0 || height < 0) return MORVEX_ERR_ARGUMENT;
  if (WriteFile(fileName, image, width, height) == 0) {
    return MORVEX_ERR_FILE_CREATE;
  }
  return MORVEX_OK;
}

extern "C" int MORVEX_CALL KelGetImgDataFromBMP(MorvexHandle /*unused*/, const char* fileName,
                                                unsigned char* image, int* length) {
  if (fileName == nullptr || image == nullptr) return MORVEX_ERR_SEND;
  const int byteSize = morvex::Settings().imageByteSize;
  if (byteSize < 0) return MORVEX_ERR_ARGUMENT;
  if (ReadPixels(fileName, image, byteSize) == 0) return MORVEX_ERR_SEND;
  if (length != nullptr) *length = byteSize;
  return MORVEX_OK;
}

extern "C" int MORVEX_CALL KelFingerData2BMPData(const unsigned char* image, unsigned char* bitmap,
                                                 int* size) {
  if (image == nullptr || bitmap == nullptr) {
    // A size query: callers allocate this much before calling again.
    if (size != nullptr) *size = kFingerBitmapBufferSize;
    return MORVEX_OK;
  }
  BuildInMemory(bitmap, image, kFingerWidth, kFingerHeight);
  return MORVEX_OK;
}
