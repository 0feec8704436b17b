/*
 * Decides from a file name whether an image is saved as a bitmap, and has the library write it,
 * turning the library's status into an exit code.
 */
#include "bitmap_output.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "MorvexAPIEx.h"
#include "exit_codes.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {

bool NamesBitmap(const char* path) {
  static const char kSuffix[] = ".bmp";
  const size_t length = std::strlen(path);
  const size_t suffix = sizeof kSuffix - 1;
  // Without this, length - suffix would wrap below zero for a name such as "a".
  if (length < suffix) return false;
  for (size_t i = 0; i < suffix; ++i) {
    // tolower needs a value in the unsigned char range, and a char may be negative.
    if (std::tolower(static_cast<unsigned char>(path[length - suffix + i])) != kSuffix[i]) {
      return false;
    }
  }
  return true;
}

int WriteBitmapFile(const char* path, const unsigned char* image) {
  const int status = KelImgData2BMP(image, path);
  if (status == MORVEX_OK) return kExitOk;
  const std::string why = WhyNotWritable(path);
  ReportError("image: cannot write %s: %s\n", path,
              why.empty() ? "the library could not create it" : why.c_str());
  return kExitFile;
}

}  // namespace morvex::cli
