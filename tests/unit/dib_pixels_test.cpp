// Pixel colours of device-independent bitmaps, as a backend without bitmap support reads them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "os/dib_pixels.h"

namespace morvex::os {
namespace {

using Bytes = std::vector<uint8_t>;

// Information header, `colours` table entries (entry i = blue i, green 2i, red 3i) and rows.
Bytes Dib(int bits, int32_t width, int32_t height, int colours, const Bytes& rows) {
  const size_t tableEnd = 40 + 4 * static_cast<size_t>(colours);
  Bytes b(tableEnd + rows.size(), 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 40);
  put(4, static_cast<uint32_t>(width));
  put(8, static_cast<uint32_t>(height));
  b[12] = 1;
  b[14] = static_cast<uint8_t>(bits);
  for (int i = 0; i < colours; ++i) {
    b[40 + 4 * i] = static_cast<uint8_t>(i);
    b[41 + 4 * i] = static_cast<uint8_t>(2 * i);
    b[42 + 4 * i] = static_cast<uint8_t>(3 * i);
  }
  for (size_t i = 0; i < rows.size(); ++i)
    b[tableEnd + i] = rows[i];
  return b;
}

uint32_t Rgb(int index) {
  return static_cast<uint32_t>(3 * index) << 16 | static_cast<uint32_t>(2 * index) << 8 |
         static_cast<uint32_t>(index);
}

TEST(DibPixels, BottomUpRowsPutTheLastStoredRowOnTop) {
  // Two rows of 3 pixels, padded to 4 bytes: stored row 0 is the bottom one.
  const Bytes dib = Dib(8, 3, 2, 8, {1, 2, 3, 0, 4, 5, 6, 0});
  const DibView view{dib.data(), dib.size(), 8};
  DibGeometry g{};
  ASSERT_TRUE(ReadDibGeometry(view, &g));
  EXPECT_EQ(g.rowBytes, 4u);
  EXPECT_EQ(DibPixelRgb(view, g, 0, 0), Rgb(4));
  EXPECT_EQ(DibPixelRgb(view, g, 2, 1), Rgb(3));
}

TEST(DibPixels, TopDownRowsKeepTheirOrder) {
  const Bytes dib = Dib(8, 3, -2, 8, {1, 2, 3, 0, 4, 5, 6, 0});
  const DibView view{dib.data(), dib.size(), 8};
  DibGeometry g{};
  ASSERT_TRUE(ReadDibGeometry(view, &g));
  EXPECT_EQ(g.height, 2);
  EXPECT_EQ(DibPixelRgb(view, g, 0, 0), Rgb(1));
}

TEST(DibPixels, SubBytePixelsReadLeftmostFromTheHighBits) {
  const Bytes four = Dib(4, 3, 1, 16, {0xAB, 0xC0, 0, 0});
  const DibView fourView{four.data(), four.size(), 16};
  DibGeometry g{};
  ASSERT_TRUE(ReadDibGeometry(fourView, &g));
  EXPECT_EQ(DibPixelRgb(fourView, g, 0, 0), Rgb(0xA));
  EXPECT_EQ(DibPixelRgb(fourView, g, 1, 0), Rgb(0xB));
  EXPECT_EQ(DibPixelRgb(fourView, g, 2, 0), Rgb(0xC));

  const Bytes one = Dib(1, 9, 1, 2, {0x80, 0x80, 0, 0});
  const DibView oneView{one.data(), one.size(), 2};
  ASSERT_TRUE(ReadDibGeometry(oneView, &g));
  EXPECT_EQ(DibPixelRgb(oneView, g, 0, 0), Rgb(1));
  EXPECT_EQ(DibPixelRgb(oneView, g, 1, 0), Rgb(0));
  EXPECT_EQ(DibPixelRgb(oneView, g, 8, 0), Rgb(1));
}

TEST(DibPixels, TrueColourIsBlueGreenRedAndIndicesPastTheTableAreBlack) {
  const Bytes rgb = Dib(24, 1, 1, 0, {0x11, 0x22, 0x33, 0});
  const DibView rgbView{rgb.data(), rgb.size(), 0};
  DibGeometry g{};
  ASSERT_TRUE(ReadDibGeometry(rgbView, &g));
  EXPECT_EQ(DibPixelRgb(rgbView, g, 0, 0), 0x332211u);

  const Bytes few = Dib(8, 1, 1, 4, {9, 0, 0, 0});
  const DibView fewView{few.data(), few.size(), 4};
  ASSERT_TRUE(ReadDibGeometry(fewView, &g));
  EXPECT_EQ(DibPixelRgb(fewView, g, 0, 0), 0u);
}

TEST(DibPixels, ViewsTooShortOrOfOtherDepthsAreRefused) {
  DibGeometry g{};
  const Bytes shortRows = Dib(8, 4, 2, 4, {1, 2, 3, 4});
  EXPECT_FALSE(ReadDibGeometry({shortRows.data(), shortRows.size(), 4}, &g));
  const Bytes sixteen = Dib(16, 2, 1, 0, {1, 2, 3, 4});
  EXPECT_FALSE(ReadDibGeometry({sixteen.data(), sixteen.size(), 0}, &g));
  const Bytes header = Dib(8, 1, 1, 0, {});
  EXPECT_FALSE(ReadDibGeometry({header.data(), 39, 0}, &g));
}

// Rows of 24 bits at the largest width times the largest height pass 63 bits; such a header
// is refused, not multiplied (UndefinedBehaviorSanitizer would report it).
TEST(DibPixels, GeometryPastSixtyThreeBitsIsRefused) {
  DibGeometry g{};
  const Bytes wide = Dib(24, INT32_MAX, INT32_MAX, 0, {1, 2, 3, 4});
  EXPECT_FALSE(ReadDibGeometry({wide.data(), wide.size(), 0}, &g));
  const Bytes upward = Dib(24, INT32_MAX, -INT32_MAX, 0, {1, 2, 3, 4});
  EXPECT_FALSE(ReadDibGeometry({upward.data(), upward.size(), 0}, &g));
  const Bytes table = Dib(8, 1, 1, 1, {1, 2, 3, 4});
  EXPECT_FALSE(ReadDibGeometry({table.data(), table.size(), INT32_MAX}, &g));
  EXPECT_FALSE(ReadDibGeometry({table.data(), table.size(), -1}, &g));
}

}  // namespace
}  // namespace morvex::os
