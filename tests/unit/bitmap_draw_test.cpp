// The drawing routine's checks on the fake display: which bitmaps it hands to the window
// system with which colour table, which it refuses with which message, and what
// KelShowFingerData makes of each outcome.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "bitmap/draw_bitmap.h"
#include "fake_platform.h"
#include "fault_injection.h"

namespace morvex {
namespace {

using Bytes = std::vector<uint8_t>;
using bitmap::DrawBitmap;

// The tests build bitmaps in memory with chosen header fields, pass them to DrawBitmap or
// KelShowFingerData, and read what the fake display recorded as drawings and messages. MakeBitmap
// writes fields that may contradict each other, which lets a case aim at one check. The
// parameterized suite covers colour count and pixel offset, the size tests cover row padding and
// overflow, and the outcome tests set the display's result to see how it is turned into a return
// value and a message.
constexpr os::WindowId kWindow = 0x1234;

// Stores the lowest byte first, so 1078 = 0x436 becomes 36 04 00 00. The vector must already hold
// at + 4 bytes, as the index is not checked.
void PutLe32(Bytes* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A bitmap in file layout with the given header fields, its colour table sized by
// `tableColours`, and room for `pixelBytes` of rows (filled with a pattern).
Bytes MakeBitmap(int bits, uint32_t coloursUsed, uint32_t pixelOffset, int width, int height,
                 int tableColours, size_t pixelBytes) {
  // 54 is the 14-byte file header plus the 40-byte information header, and each colour takes 4
  // bytes. The 256 x 288 grey bitmap is therefore 54 + 1024 + 73728 = 74806 bytes.
  Bytes b(54 + 4 * static_cast<size_t>(tableColours) + pixelBytes, 0);
  b[0] = 'B';
  b[1] = 'M';
  // Written as given and not worked out from the table size, so a case can make the two disagree.
  PutLe32(&b, 10, pixelOffset);
  PutLe32(&b, 14, 40);
  PutLe32(&b, 18, static_cast<uint32_t>(width));
  PutLe32(&b, 22, static_cast<uint32_t>(height));
  b[26] = 1;
  // Only the low byte of the 16-bit depth is set; a depth above 255 has to be patched in by the
  // caller.
  b[28] = static_cast<uint8_t>(bits);
  PutLe32(&b, 46, coloursUsed);
  // The pattern fills colour table and rows alike, so a copy that starts at the wrong byte does
  // not compare equal.
  for (size_t i = 54; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(i * 31);
  return b;
}

struct DrawCase {
  const char* name;
  int bits;
  // With 0 the colour count follows from the bit depth, for example 256 for 8 bits and 16 for 4
  // bits.
  uint32_t coloursUsed;
  // A drawn case needs exactly 54 + 4 x colours: 118 for 16 colours, 454 for 100, 62 for 2.
  uint32_t pixelOffset;
  int width;
  int height;
  int tableColours;
  bool drawn;
  int colourCount;  // what the display is given
  // Padded row length times height; the test does not use it for refused cases, which get 64 bytes
  // of rows.
  size_t pixelBytes;
};

class DrawRoutine : public ::testing::TestWithParam<DrawCase> {
 protected:
  test::ScopedFakePlatform platform;
};

TEST_P(DrawRoutine, ChecksColourCountAndPixelOffset) {
  const DrawCase& c = GetParam();
  const Bytes b = MakeBitmap(c.bits, c.coloursUsed, c.pixelOffset, c.width, c.height,
                             c.tableColours, c.drawn ? c.pixelBytes : 64);
  // The target size stays 256 x 288 even for the bitmap that is 250 wide, and the drawing must
  // report that size.
  const int result = DrawBitmap(kWindow, b.data(), b.size(), 256, 288);
  auto& display = platform.display;
  if (!c.drawn) {
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(display.drawings.empty()) << "nothing may be allocated or drawn";
    ASSERT_EQ(display.messages.size(), 1u);
    EXPECT_EQ(display.messages[0].window, kWindow);
    EXPECT_EQ(display.messages[0].text, "Invalid color numbers!");
    EXPECT_EQ(display.messages[0].caption, "Error Message");
    return;
  }
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(display.messages.empty());
  ASSERT_EQ(display.drawings.size(), 1u);
  const auto& drawing = display.drawings[0];
  EXPECT_EQ(drawing.window, kWindow);
  EXPECT_EQ(drawing.colourCount, c.colourCount);
  EXPECT_EQ(drawing.width, 256);
  EXPECT_EQ(drawing.height, 288);
  // The copy is the information header, the colour table and the padded rows, nothing more.
  const size_t copyBytes = 40 + 4 * static_cast<size_t>(c.colourCount) + c.pixelBytes;
  // Starts at byte 14 because the file header is not part of what the display gets.
  EXPECT_EQ(drawing.dib, Bytes(b.begin() + 14, b.begin() + 14 + static_cast<long>(copyBytes)));
}

// FourBitOffset1078 and ColoursUsed100Offset1078 fail because 118 and 454 are expected, although
// the second really has 256 table entries. SixteenBitRefused fails on its depth, since offset 54
// would suit an empty table. In EightBitWidth250PadsRows each row of 250 bytes takes 252.
INSTANTIATE_TEST_SUITE_P(
    Bitmaps, DrawRoutine,
    ::testing::Values(
        DrawCase{"Grey8Bit", 8, 0, 1078, 256, 288, 256, true, 256, 256 * 288},
        DrawCase{"FourBitOffset118", 4, 0, 118, 256, 288, 16, true, 16, 128 * 288},
        DrawCase{"FourBitOffset1078", 4, 0, 1078, 256, 288, 16, false, 0, 0},
        DrawCase{"SixteenBitRefused", 16, 0, 54, 256, 288, 0, false, 0, 0},
        DrawCase{"TrueColourWithoutPalette", 24, 0, 54, 256, 288, 0, true, 0, 768 * 288},
        DrawCase{"ColoursUsed100Offset454", 8, 100, 454, 256, 288, 100, true, 100, 256 * 288},
        DrawCase{"ColoursUsed100Offset1078", 8, 100, 1078, 256, 288, 256, false, 0, 0},
        DrawCase{"OneBit", 1, 0, 62, 256, 288, 2, true, 2, 32 * 288},
        DrawCase{"EightBitWidth250PadsRows", 8, 0, 1078, 250, 288, 256, true, 256, 252 * 288}),
    [](const auto& info) { return std::string(info.param.name); });

// A row is rounded up to whole 32-bit words and then multiplied by the height: 4 bits x 3 pixels
// is 12 bits, so 4 bytes, and two rows make 8. A height of 0 gives -1 and not 0.
TEST(DrawRoutineSizes, RowsArePaddedToWords) {
  EXPECT_EQ(bitmap::PixelDataSize(8, 250, 1), 252);
  EXPECT_EQ(bitmap::PixelDataSize(1, 256, 1), 32);
  EXPECT_EQ(bitmap::PixelDataSize(4, 3, 2), 8);
  EXPECT_EQ(bitmap::PixelDataSize(24, 5, 1), 16);
  EXPECT_EQ(bitmap::PixelDataSize(8, 256, 0), -1);
}

// Headers whose sizes pass 63 bits (UndefinedBehaviorSanitizer reports the overflow the
// unchecked product would make); they are refused, and the routine reads nothing.
TEST(DrawRoutineSizes, SizesPastSixtyThreeBitsAreRefused) {
  EXPECT_EQ(bitmap::PixelDataSize(0xFFFF, INT32_MAX, INT32_MAX), -1);
  // A row here is about 6.4e9 bytes, and 2147483647 of them come to about 1.4e19, just past the
  // 63-bit limit of about 9.2e18.
  EXPECT_EQ(bitmap::PixelDataSize(24, INT32_MAX, INT32_MAX), -1);
  EXPECT_EQ(bitmap::PixelDataSize(0x10000, 1, 1), -1);
  EXPECT_EQ(bitmap::PixelDataSize(-1, 1, 1), -1);
  // The widest row alone still fits and is accepted, so it is the total that is limited. The LL
  // suffix keeps the expected value in 64 bits.
  EXPECT_EQ(bitmap::PixelDataSize(0xFFFF, INT32_MAX, 1), (0xFFFFLL * INT32_MAX + 31) / 32 * 4);

  test::ScopedFakePlatform platform;
  // Colours-used set, so any bit depth passes the colour check.
  Bytes deep = MakeBitmap(0, 1, 58, INT32_MAX, INT32_MAX, 1, 64);
  // MakeBitmap sets only the low depth byte, so both are written here to reach 0xFFFF.
  deep[28] = 0xFF;
  deep[29] = 0xFF;
  EXPECT_EQ(DrawBitmap(kWindow, deep.data(), deep.size(), 256, 288), 0);
  // Offset 58 is 54 + 4 x 1 and agrees with the one colour, so the size is what causes the
  // refusal.
  const Bytes wide = MakeBitmap(24, 1, 58, INT32_MAX, INT32_MAX, 1, 64);
  EXPECT_EQ(DrawBitmap(kWindow, wide.data(), wide.size(), 256, 288), 0);
  EXPECT_TRUE(platform.display.drawings.empty());
}

class DrawRoutineOutcomes : public ::testing::Test {
 protected:
  test::ScopedFakePlatform platform;
  // A bitmap that passes the checks, so in these tests the outcome depends on the display result
  // that is set.
  Bytes grey_ = MakeBitmap(8, 0, 1078, 256, 288, 256, 256 * 288);
};

TEST_F(DrawRoutineOutcomes, NoMemoryForTheCopyOrThePaletteIsARefusalWithItsMessage) {
  for (os::DrawResult result : {os::DrawResult::kNoMemory, os::DrawResult::kNoPalette}) {
    // Messages pile up in the fake, so they are cleared for each result to make the count of 1
    // meaningful.
    platform.display.messages.clear();
    platform.display.result = result;
    EXPECT_EQ(DrawBitmap(kWindow, grey_.data(), grey_.size(), 256, 288), 0);
    ASSERT_EQ(platform.display.messages.size(), 1u);
    EXPECT_EQ(platform.display.messages[0].text, "Error alloc memory!");
    // This caption has no space, unlike the "Error Message" of the colour refusal; the two are
    // compared exactly.
    EXPECT_EQ(platform.display.messages[0].caption, "ErrorMessage");
  }
}

TEST_F(DrawRoutineOutcomes, NoDisplayRefusesQuietly) {
  platform.display.result = os::DrawResult::kNoDisplay;
  EXPECT_EQ(DrawBitmap(kWindow, grey_.data(), grey_.size(), 256, 288), 0);
  EXPECT_TRUE(platform.display.messages.empty());
}

TEST_F(DrawRoutineOutcomes, HeaderPromisingMoreThanTheBufferIsRefusedUnread) {
  // 289 rows need 73984 bytes but only 73728 follow the table, one row too few.
  const Bytes tall = MakeBitmap(8, 0, 1078, 256, 289, 256, 256 * 288);
  EXPECT_EQ(DrawBitmap(kWindow, tall.data(), tall.size(), 256, 288), 0);
  EXPECT_TRUE(platform.display.drawings.empty());
}

TEST_F(DrawRoutineOutcomes, ShowFingerDataDrawsTheFixedSizeGreyBitmap) {
  // Each byte holds its row number modulo 256, which makes a row recognizable after the image is
  // turned over.
  Bytes image(256 * 288);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<uint8_t>(i / 256);
  void* window = reinterpret_cast<void*>(kWindow);
  ASSERT_EQ(KelShowFingerData(window, image.data()), 0);
  ASSERT_EQ(platform.display.drawings.size(), 1u);
  const auto& drawing = platform.display.drawings[0];
  EXPECT_EQ(drawing.window, kWindow);
  EXPECT_EQ(drawing.colourCount, 256);
  ASSERT_EQ(drawing.dib.size(), 40u + 1024u + 73728u);
  // Row 0 of the image is the last stored row.
  const size_t pixels = 40 + 1024;
  EXPECT_EQ(drawing.dib[pixels + 287 * 256], 0);
  // The first stored row is image row 287, whose bytes are 287 - 256 = 31.
  EXPECT_EQ(drawing.dib[pixels], 287 % 256);
}

TEST_F(DrawRoutineOutcomes, ShowFingerDataReturns21WhenNotDrawn) {
  const Bytes image(256 * 288, 0x40);
  void* window = reinterpret_cast<void*>(kWindow);
  EXPECT_EQ(KelShowFingerData(window, nullptr), 21);
  EXPECT_TRUE(platform.display.drawings.empty());
  platform.display.result = os::DrawResult::kNoDisplay;
  EXPECT_EQ(KelShowFingerData(window, image.data()), 21);
  platform.display.result = os::DrawResult::kNoMemory;
  EXPECT_EQ(KelShowFingerData(window, image.data()), 21);
  // Of the three failures only kNoMemory shows a message; the null image and the missing display
  // add none.
  EXPECT_EQ(platform.display.messages.size(), 1u);
}

TEST_F(DrawRoutineOutcomes, ShowFingerDataWithoutItsWorkingBufferReturns21AndDrawsNothing) {
  const Bytes image(256 * 288, 0x40);
  // Armed after the image is built, so the allocation that fails is inside the call and not the
  // test's own.
  test::Faults().FailNth(1);
  EXPECT_EQ(KelShowFingerData(reinterpret_cast<void*>(kWindow), image.data()), 21);
  EXPECT_EQ(test::Faults().failed(), "allocation");
  // Disarmed before the remaining checks, which may allocate themselves.
  test::Faults().Disarm();
  EXPECT_TRUE(platform.display.drawings.empty());
  EXPECT_TRUE(platform.display.messages.empty());
}

}  // namespace
}  // namespace morvex
