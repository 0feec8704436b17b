/*
 * Passes image and file name unchanged to KelImgData2BMP and returns its status.
 */
#include "MorvexAPIEx.h"

extern "C" int MORVEX_CALL Daru_MakeBMP(const unsigned char* image, const char* fileName) {
  return KelImgData2BMP(image, fileName);
}
