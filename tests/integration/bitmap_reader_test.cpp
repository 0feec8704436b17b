// A bitmap file of the library as other programs read it: Pillow (from Debian's python3-pil)
// must open the default file as 256 x 288 8-bit grey with row 0 at the top, and Debian's
// ImageMagick, which refuses a file whose header sizes do not match, must convert it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"

namespace {

constexpr char kPython[] = "/usr/bin/python3";
// Debian's own, not a stand-in elsewhere on the path.
constexpr char kConvert[] = "/usr/bin/convert";

// Prints mode, size and the first pixels of rows 0 and 287 as Pillow sees them.
constexpr char kReader[] = R"(
import sys
from PIL import Image
image = Image.open(sys.argv[1])
print(image.format, image.mode, image.size[0], image.size[1])
print(' '.join(str(image.getpixel((x, 0))) for x in range(4)))
print(' '.join(str(image.getpixel((x, 287))) for x in range(4)))
)";

bool PillowAvailable() {
  return access(kPython, X_OK) == 0 &&
         system((std::string(kPython) + " -c 'import PIL' 2>/dev/null").c_str()) == 0;
}

std::string OutputOf(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
      out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(BitmapReader, PillowOpensTheDefaultFileAsGreyWithRowZeroOnTop) {
  if (!PillowAvailable()) {
    if (const char* ci = getenv("CI"); ci != nullptr && std::string(ci) == "true") {
      FAIL() << "python3-pil is missing";
    }
    GTEST_SKIP() << "skipped: /usr/bin/python3 with Pillow (python3-pil) is not installed";
  }
  std::vector<uint8_t> image(256 * 288);
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 256; ++x)
      image[y * 256 + x] = static_cast<uint8_t>(y == 0 ? 10 + x : y == 287 ? 200 + x : 128);
  char folder[] = "/tmp/morvex-pillow-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string bmp = std::string(folder) + "/finger.bmp";
  const std::string script = std::string(folder) + "/read.py";
  ASSERT_EQ(KelImgData2BMP(image.data(), bmp.c_str()), 0);
  FILE* file = fopen(script.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs(kReader, file);
  fclose(file);

  EXPECT_EQ(OutputOf(std::string(kPython) + " " + script + " " + bmp + " 2>&1"),
            "BMP L 256 288\n10 11 12 13\n200 201 202 203\n");
  unlink(bmp.c_str());
  unlink(script.c_str());
  rmdir(folder);
}

bool InCi() {
  const char* ci = getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// ImageMagick turns the file into raw grey bytes (top row first) and into a PNG.
TEST(BitmapReader, ImageMagickConvertsTheFileAsWritten) {
  if (access(kConvert, X_OK) != 0) {
    if (InCi()) FAIL() << "imagemagick is missing";
    GTEST_SKIP() << "skipped: " << kConvert << " (imagemagick) is not installed";
  }
  for (const int height : {288, 1}) {
    SCOPED_TRACE(height);
    KelSetImgSize(256, height, 256 * height);
    std::vector<uint8_t> image(256 * static_cast<size_t>(height));
    for (size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<uint8_t>(i * 7 + i / 256);
    char folder[] = "/tmp/morvex-convert-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string bmp = std::string(folder) + "/finger.bmp";
    const std::string png = std::string(folder) + "/finger.png";
    ASSERT_EQ(KelImgData2BMP(image.data(), bmp.c_str()), 0);
    const std::string raw = std::string(folder) + "/finger.gray";
    EXPECT_EQ(OutputOf(std::string(kConvert) + " " + bmp + " -depth 8 gray:" + raw + " 2>&1"), "");
    std::ifstream grey(raw, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(grey), {}), image);
    EXPECT_EQ(OutputOf(std::string(kConvert) + " " + bmp + " " + png + " 2>&1"), "");
    EXPECT_EQ(access(png.c_str(), R_OK), 0);
    unlink(raw.c_str());
    unlink(png.c_str());
    unlink(bmp.c_str());
    rmdir(folder);
  }
  KelSetImgSize(256, 288, 256 * 288);
}

}  // namespace
