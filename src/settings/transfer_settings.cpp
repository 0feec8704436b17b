// The exported setters and getters of the template length and the image settings. None of
// them checks a range: the transfers that read a value refuse one they cannot move.
#include "MorvexAPIEx.h"
#include "settings/library_settings.h"

extern "C" int MORVEX_CALL KelSetCharLen(int templateLength) {
  morvex::Settings().templateLength = templateLength;
  return MORVEX_OK;
}

extern "C" int MORVEX_CALL KelGetCharLen(int* templateLength) {
  if (templateLength == nullptr) return MORVEX_ERR_SEND;
  *templateLength = morvex::Settings().templateLength;
  return MORVEX_OK;
}

extern "C" int MORVEX_CALL KelSetImgSize(int width, int height, int imageByteSize) {
  morvex::LibrarySettings& settings = morvex::Settings();
  settings.imageWidth = width;
  settings.imageHeight = height;
  settings.imageByteSize = imageByteSize;
  return MORVEX_OK;
}

extern "C" int MORVEX_CALL KelGetImgSize(int* width, int* height, int* imageByteSize) {
  if (width == nullptr || height == nullptr || imageByteSize == nullptr) return MORVEX_ERR_SEND;
  const morvex::LibrarySettings& settings = morvex::Settings();
  *width = settings.imageWidth;
  *height = settings.imageHeight;
  *imageByteSize = settings.imageByteSize;
  return MORVEX_OK;
}
