// Images: 4-bit pixels on the serial link, halves and parts on the USB links, the row reversal
// of downloads, the pacing of serial downloads, and the bounds of the staging area.
#include <gtest/gtest.h>

#include <vector>

#include "MorvexAPIEx.h"
#include "commands/nibble_packing.h"
#include "fake_platform.h"
#include "scripted_link.h"
#include "scripted_peer.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

using test::Bytes;
using test::ScriptedLink;
using Kind = ScriptedLink::BlockKind;

constexpr unsigned kAddress = 0xFFFFFFFF;
// One byte per pixel for 256 x 288 pixels; the serial link carries two pixels in a byte, hence
// 36864 packed bytes.
constexpr int kImageBytes = 73728;
constexpr int kPackedBytes = kImageBytes / 2;

// With an odd step the values pass through all 256 before they repeat, so a shifted or lost byte
// changes the comparison.
Bytes Pattern(size_t length, uint8_t step = 7) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(i * step + 1);
  return bytes;
}

// The module's serial upload: `count` packets of `size` bytes of `fill`, the last the end.
void QueueImageUpload(ScriptedLink& link, int count, size_t size, uint8_t fill) {
  // Only the last packet carries the end identifier; with a count of 1 the sole packet is the end.
  for (int i = 0; i < count; ++i) {
    link.QueueReply(test::ReplyBody(i + 1 == count ? PID_END_DATA : PID_DATA, Bytes(size, fill)));
  }
}

// Joins the payloads of everything sent after the first packet, which is the command. The end
// packet carries data too and is included.
Bytes SentData(const ScriptedLink& link) {
  Bytes data;
  for (size_t i = 1; i < link.sent.size(); ++i) {
    const Bytes payload = link.SentPayload(i);
    data.insert(data.end(), payload.begin(), payload.end());
  }
  return data;
}

// The image size is a library-wide setting that outlives a test. Resetting it on both sides keeps
// a size set here from leaking into other tests, and one left by them from leaking in.
class ImageTransfer : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
  test::ScopedFakePlatform platform;
};

TEST(NibblePacking, HighNibbleFirstAndOnlyHighNibblesGoDown) {
  const uint8_t packed[] = {0xAB, 0x0F};
  uint8_t pixels[4] = {};
  command::UnpackPixels(packed, 2, pixels);
  EXPECT_EQ(Bytes(pixels, pixels + 4), (Bytes{0xA0, 0xB0, 0x00, 0xF0}));

  // Each output byte takes the high nibble of two pixels: 0xA7 and 0x3F give 0xA3, 0xFF and 0x0E
  // give 0xF0. The count is in packed bytes, so 2 consumes all four pixels. Output byte i never
  // lies beyond its sources 2i and 2i+1, which is what makes packing in place possible.
  uint8_t pair[] = {0xA7, 0x3F, 0xFF, 0x0E};
  command::PackPixelsInPlace(pair, 2);
  EXPECT_EQ(pair[0], 0xA3);
  EXPECT_EQ(pair[1], 0xF0);
}

TEST(NibblePacking, ReverseRowsPutsTheLastRowFirst) {
  const uint8_t image[] = {'A', 'A', 'A', 'A', 'B', 'B', 'B', 'B'};
  uint8_t out[8] = {};
  command::ReverseRows(image, 4, 2, out);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{'B', 'B', 'B', 'B', 'A', 'A', 'A', 'A'}));
  // A row count of zero or below must write nothing; the marker bytes would reveal a write.
  uint8_t untouched[4] = {9, 9, 9, 9};
  command::ReverseRows(image, 4, 0, untouched);
  command::ReverseRows(image, 4, -3, untouched);
  EXPECT_EQ(untouched[0], 9);
}

TEST_F(ImageTransfer, SerialUploadWidensEveryPackedByteIntoTwoPixels) {
  ScriptedLink link(DEVICE_COM, 128);
  link.QueueAck(0);
  // 288 packets of 128 bytes are 36864 packed bytes, exactly one image of 73728 pixels.
  QueueImageUpload(link, 288, 128, 0xAB);
  std::vector<unsigned char> image(kImageBytes);
  int length = -1;
  ASSERT_EQ(KelUpImage(link.handle(), kAddress, image.data(), &length), 0);
  EXPECT_EQ(link.SentPayload(0), Bytes{0x0A});
  EXPECT_EQ(length, kImageBytes);
  for (int i = 0; i < kImageBytes; i += 2) {
    ASSERT_EQ(image[i], 0xA0) << i;
    ASSERT_EQ(image[i + 1], 0xB0) << i;
  }
}

TEST_F(ImageTransfer, SerialUploadStatuses) {
  // A refusal amid the data is -2, and the image is still delivered.
  {
    ScriptedLink link(DEVICE_COM, 128);
    link.QueueAck(0);
    for (int i = 0; i < 143; ++i)
      link.QueueReply(test::ReplyBody(PID_DATA, Bytes(256, 0x12)));
    // The confirmation byte of the refusal counts as image data: 143 x 256 + 1 + 255 = 36864
    // packed bytes. That is why the end packet holds 255 bytes and the length still comes out as a
    // whole image.
    link.QueueAck(0x0F);
    link.QueueReply(test::ReplyBody(PID_END_DATA, Bytes(255, 0x34)));
    std::vector<unsigned char> image(kImageBytes);
    int length = -1;
    EXPECT_EQ(KelUpImage(link.handle(), kAddress, image.data(), &length), -2);
    EXPECT_EQ(length, kImageBytes);
    EXPECT_EQ(image[0], 0x10);
    EXPECT_EQ(image[1], 0x20);
    EXPECT_EQ(image[kImageBytes - 1], 0x40);
  }
  // An end packet with no data is taken: length 0, the caller's bytes widened.
  {
    ScriptedLink link(DEVICE_COM, 128);
    link.QueueAck(0);
    link.QueueReply(test::ReplyBody(PID_END_DATA, {}));
    // The widening runs over the buffer even though nothing arrived, so 0x5C in the first byte
    // becomes the pixels 0x50 and 0xC0.
    std::vector<unsigned char> image(kImageBytes, 0x5C);
    int length = -1;
    EXPECT_EQ(KelUpImage(link.handle(), kAddress, image.data(), &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(image[0], 0x50);
    EXPECT_EQ(image[1], 0xC0);
  }
  // A packet that never comes: -2, packed bytes left as they came, length unwritten.
  {
    ScriptedLink link(DEVICE_COM, 128);
    link.QueueAck(0);
    link.QueueReply(test::ReplyBody(PID_DATA, Bytes(128, 0xAB)));
    link.QueueNoAnswer();
    std::vector<unsigned char> image(kImageBytes);
    int length = -1;
    EXPECT_EQ(KelUpImage(link.handle(), kAddress, image.data(), &length), -2);
    EXPECT_EQ(length, -1);
    // Packed bytes are stored straight into the caller's buffer and widened only after the end
    // packet. An upload that breaks off therefore leaves 0xAB where the pixels 0xA0 and 0xB0 would
    // be.
    EXPECT_EQ(image[0], 0xAB);
  }
}

TEST_F(ImageTransfer, SerialUploadHasNoOverallBudgetOnlyThePerPacketLimit) {
  test::ScriptedPeer peer;
  const Bytes command = test::Frame(kAddress, PID_COMMAND, {0x0A});
  test::ScriptStep step{command, {{test::AckFrame(kAddress, 0), 0}}};
  // Packets come 7000 ms apart, the last at 28000 ms. Each gap stays within the limit for one
  // packet while the total grows to four times as long.
  for (uint32_t at = 7000; at <= 28000; at += 7000) {
    const uint8_t identifier = at == 28000 ? PID_END_DATA : PID_DATA;
    step.replies.push_back({test::Frame(kAddress, identifier, Bytes(128, 0x11)), at});
  }
  peer.AddStep(step);
  platform.serial.Attach(1, &peer);
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0), 0);
  std::vector<unsigned char> image(kImageBytes);
  int length = -1;
  EXPECT_EQ(KelUpImage(handle, kAddress, image.data(), &length), 0);
  // Four packets of 128 packed bytes make 512, which widen to 1024 pixels.
  EXPECT_EQ(length, 4 * 256);
  KelCloseDeviceEx(handle);
}

// The caller's buffer holds exactly the image byte size; AddressSanitizer sees any byte past.
TEST_F(ImageTransfer, AnUploadBeyondAWholeImageIsStoredNoFurther) {
  for (int byteSize : {kImageBytes, 1000}) {
    SCOPED_TRACE(byteSize);
    KelSetImgSize(256, 288, byteSize);
    ScriptedLink link(DEVICE_COM, 256);
    link.QueueAck(0);
    // 289 packets of 256 bytes are 73984 bytes, more than even the larger buffer holds. Code that
    // failed to stop storing would thus run past the end of the buffer, not just past its packed
    // half.
    QueueImageUpload(link, kImageBytes / 256 + 1, 256, 0x77);
    std::vector<unsigned char> image(static_cast<size_t>(byteSize));
    int length = -1;
    EXPECT_EQ(KelUpImage(link.handle(), kAddress, image.data(), &length), -2);
    EXPECT_EQ(length, -1);
    // S/2 packed bytes are a whole image; what comes beyond is read and dropped.
    EXPECT_EQ(image[byteSize / 2 - 1], 0x77);
    // The first byte after the packed half is still zero, so nothing was stored beyond the limit
    // and no widening took place.
    EXPECT_EQ(image[byteSize / 2], 0x00);
  }
  // One packed byte more than a whole image of 1000 pixels is too many; 500 are exactly right.
  KelSetImgSize(25, 40, 1000);
  // The first packet brings 256 bytes and the end packet 245 or 244. With a byte size of 1000 the
  // limit is 500 packed bytes, so 501 fails and 500 widens to exactly 1000 pixels.
  for (const size_t sent : {size_t{501}, size_t{500}}) {
    SCOPED_TRACE(sent);
    ScriptedLink link(DEVICE_COM, 256);
    link.QueueAck(0);
    link.QueueReply(test::ReplyBody(PID_DATA, Bytes(256, 0x11)));
    link.QueueReply(test::ReplyBody(PID_END_DATA, Bytes(sent - 256, 0x22)));
    std::vector<unsigned char> image(1000);
    int length = -1;
    EXPECT_EQ(KelUpImage(link.handle(), kAddress, image.data(), &length), sent == 500 ? 0 : -2);
    EXPECT_EQ(length, sent == 500 ? 1000 : -1);
  }
}

TEST_F(ImageTransfer, UsbUploadsReadTheImageByteSizeInHalves) {
  for (int linkType : {DEVICE_USB, DEVICE_UDISK}) {
    SCOPED_TRACE(linkType);
    ScriptedLink link(linkType);
    const Bytes module = Pattern(kImageBytes);
    link.QueueBlockRead(module);
    std::vector<unsigned char> image(kImageBytes);
    int length = -1;
    ASSERT_EQ(KelUpImage(link.handle(), kAddress, image.data(), &length), 0);
    EXPECT_EQ(length, kImageBytes);
    EXPECT_EQ(Bytes(image.begin(), image.end()), module) << "one byte per pixel, unchanged";
    ASSERT_EQ(link.blockCalls.size(), 1u);
    EXPECT_EQ(link.blockCalls[0].kind, Kind::kHalvedRead);
    EXPECT_EQ(link.blockCalls[0].length, kImageBytes);
    // These links carry the image as one block transfer, so no reply packet is awaited.
    EXPECT_TRUE(link.receives.empty());

    link.QueueBlockRead(Bytes(1), -1);
    // A value the call would not produce itself, so the check below proves that the length was
    // written despite the failure.
    length = -7;
    EXPECT_EQ(KelUpImage(link.handle(), kAddress, image.data(), &length), -1);
    EXPECT_EQ(length, kImageBytes) << "written before the transfer";
  }
}

TEST_F(ImageTransfer, SerialDownloadPacksPixelsAndPausesAfterEveryDataPacket) {
  struct Case {
    int packetSize;
    size_t dataPackets;
    uint32_t pauseMs;
  };
  // The 36864 packed bytes fill 144, 288 or 1152 packets, and the last of them is the end packet,
  // which leaves 143, 287 or 1151 data packets. The pause is 20 ms for 256-byte packets and 8 ms
  // for the two smaller sizes.
  for (const Case c : {Case{256, 143, 20}, Case{128, 287, 8}, Case{32, 1151, 8}}) {
    SCOPED_TRACE(c.packetSize);
    // A platform for each case, so that its clock lists only the pauses of that one download.
    test::ScopedFakePlatform fake;
    ScriptedLink link(DEVICE_COM, c.packetSize);
    link.QueueAck(0);
    Bytes image(kImageBytes);
    // The low nibbles 7 and F must vanish, so every pair packs to 0xA3. All rows are alike, so
    // this test says nothing about their order.
    for (size_t i = 0; i < image.size(); i += 2) {
      image[i] = 0xA7;
      image[i + 1] = 0x3F;
    }
    ASSERT_EQ(KelDownImage(link.handle(), kAddress, image.data(), kImageBytes), 0);
    EXPECT_EQ(link.SentPayload(0), Bytes{0x0B});
    // The two extra packets are the command at the front and the end packet at the back.
    ASSERT_EQ(link.sent.size(), c.dataPackets + 2);
    for (size_t i = 1; i < link.sent.size(); ++i) {
      EXPECT_EQ(link.sent[i].body[0], i + 1 == link.sent.size() ? PID_END_DATA : PID_DATA);
      EXPECT_EQ(link.SentPayload(i).size(), static_cast<size_t>(c.packetSize));
    }
    EXPECT_EQ(SentData(link), Bytes(kPackedBytes, 0xA3));
    EXPECT_EQ(fake.clock.sleeps(), std::vector<uint32_t>(c.dataPackets, c.pauseMs))
        << "one pause after each data packet, none after the end";
  }
}

TEST_F(ImageTransfer, UsbDownloadsWriteTheCallersLengthInParts) {
  for (int linkType : {DEVICE_USB, DEVICE_UDISK}) {
    SCOPED_TRACE(linkType);
    ScriptedLink link(linkType);
    const Bytes image = Pattern(kImageBytes);
    // A result other than 0 or -1 shows that the link's own status reaches the caller unchanged.
    link.QueueBlockResult(4);
    EXPECT_EQ(KelDownImage(link.handle(), kAddress, image.data(), kImageBytes), 4);
    ASSERT_EQ(link.blockCalls.size(), 1u);
    EXPECT_EQ(link.blockCalls[0].kind, Kind::kSplitWrite);
    EXPECT_EQ(link.blockCalls[0].length, kImageBytes);
    EXPECT_TRUE(link.receives.empty());
  }
}

TEST_F(ImageTransfer, DownloadsReverseTheRowsOnEveryLink) {
  KelSetImgSize(4, 2, 8);
  const Bytes image = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3};
  for (int linkType : {DEVICE_USB, DEVICE_UDISK}) {
    ScriptedLink link(linkType);
    // Twelve bytes: the four beyond width x height go out as zeros, never stale memory.
    ASSERT_EQ(KelDownImage(link.handle(), kAddress, image.data(), 12), 0);
    EXPECT_EQ(link.blockCalls.at(0).data,
              (Bytes{0xB0, 0xB1, 0xB2, 0xB3, 0xA0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 0}));
  }
  ScriptedLink serial(DEVICE_COM, 32);
  serial.QueueAck(0);
  ASSERT_EQ(KelDownImage(serial.handle(), kAddress, image.data(), 8), 0);
  // Packing follows the row reversal: the row 0xB0 to 0xB3 goes first as 0xBB 0xBB, then 0xA0 to
  // 0xA3 as 0xAA 0xAA.
  EXPECT_EQ(SentData(serial), (Bytes{0xBB, 0xBB, 0xAA, 0xAA}));
}

TEST_F(ImageTransfer, SizesBeyondTheStagingAreaAreRefusedBeforeSending) {
  // The staging area holds 92160 bytes, or 320 x 288. The extra 16 keep the length 92161 inside
  // the caller's data, so only the bound can be the reason for the refusal.
  const std::vector<unsigned char> image(92160 + 16);
  struct Case {
    const char* name;
    int width, height, byteSize, length;
    bool upRefused, downRefused;
  };
  // An upload depends on the byte size alone; a download also checks its length and width x
  // height. 321 x 288 is 92448 and too large. 65536 x 65536 is 2^32, which a 32-bit product would
  // turn into 0 and let through.
  const Case cases[] = {
      {"byte size above", 256, 288, 92161, 73728, true, true},
      {"byte size negative", 256, 288, -2, 73728, true, true},
      {"length above", 256, 288, 73728, 92161, false, true},
      {"length negative", 256, 288, 73728, -1, false, true},
      {"rows above", 321, 288, 73728, 73728, false, true},
      {"rows overflow", 65536, 65536, 73728, 73728, false, true},
      {"negative width", -4, 2, 73728, 73728, false, true},
      {"largest", 320, 288, 92160, 92160, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KelSetImgSize(c.width, c.height, c.byteSize);
    ScriptedLink link(DEVICE_COM, 256);
    link.QueueAck(0);
    // An accepted upload consumes this acknowledgement and empty end packet. A refused one leaves
    // both queued, which does no harm because in those cases the download is refused as well and
    // reads nothing.
    link.QueueReply(test::ReplyBody(PID_END_DATA, {}));
    std::vector<unsigned char> buffer(92160);
    int length = -1;
    const int up = KelUpImage(link.handle(), kAddress, buffer.data(), &length);
    // Only -4 means a refusal for size, so an accepted case may end with any other status.
    EXPECT_EQ(up == -4, c.upRefused) << up;
    const size_t sentAfterUp = link.sent.size();
    EXPECT_EQ(sentAfterUp, c.upRefused ? 0u : 1u);
    link.QueueAck(0);
    const int down = KelDownImage(link.handle(), kAddress, image.data(), c.length);
    EXPECT_EQ(down == -4, c.downRefused) << down;
    if (c.downRefused) {
      EXPECT_EQ(link.sent.size(), sentAfterUp);
    }
  }
}

TEST_F(ImageTransfer, NullBuffersAreRefusedBeforeSending) {
  ScriptedLink link(DEVICE_COM, 128);
  int length = -1;
  unsigned char image[16] = {};
  EXPECT_EQ(KelUpImage(link.handle(), kAddress, nullptr, &length), -1);
  EXPECT_EQ(KelUpImage(link.handle(), kAddress, image, nullptr), -1);
  EXPECT_EQ(KelDownImage(link.handle(), kAddress, nullptr, 16), -2);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(length, -1);
}

TEST_F(ImageTransfer, TheImageSettingsAreSetTogetherAndRawCaptureResetsTheByteSize) {
  EXPECT_EQ(KelSetImgSize(192, 192, 36864), 0);
  // The call has no handle and its status is ignored. It still puts the byte size back to 73728,
  // while width and height keep the 192 set before.
  KelGetRawImage(nullptr, kAddress);
  int width = 0, height = 0, byteSize = 0;
  EXPECT_EQ(KelGetImgSize(&width, &height, &byteSize), 0);
  EXPECT_EQ(width, 192);
  EXPECT_EQ(height, 192);
  EXPECT_EQ(byteSize, 73728);
  EXPECT_EQ(KelGetImgSize(&width, nullptr, &byteSize), -1);
}

}  // namespace
}  // namespace morvex
