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
  if (WriteFile(fileName, image, settings.imageWidth, settings.imageHeight) == 0) {
    return MORVEX_ERR_FILE_CREATE;
  }
  return MORVEX_OK;
}

extern "C" int MORVEX_CALL KelGetImgDataFromBMP(MorvexHandle /*unused*/, const char* fileName,
                                                unsigned char* image, int* length) {
  if (fileName == nullptr || image == nullptr) return MORVEX_ERR_SEND;
  const int byteSize = morvex::Settings().imageByteSize;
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
