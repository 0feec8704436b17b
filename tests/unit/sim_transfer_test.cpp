// Data phases of the virtual module: templates, images and the information page, as serial
// data packets and as USB blocks.
#include <gtest/gtest.h>

#include "matcher.h"
#include "module_peer.h"
#include "module_state.h"
#include "virtual_module.h"

namespace morvex::sim {
namespace {

// Moves templates, images and the notepad into and out of a virtual module and compares them with
// its state. On the serial side a command is acknowledged first, and the data then travels in
// framed packets that end with an end-data packet. On the block side only the command is framed:
// the data follows raw and the transfer commands give no acknowledge. A download command has to
// come before its data, because it tells the module where the bytes that follow belong.
constexpr uint8_t kPidCommand = 0x01;
constexpr uint8_t kPidData = 0x02;
constexpr uint8_t kPidAck = 0x07;
constexpr uint8_t kPidEndData = 0x08;
constexpr uint8_t kUpChar = 0x08;
constexpr uint8_t kDownChar = 0x09;
constexpr uint8_t kUpImage = 0x0A;
constexpr uint8_t kDownImage = 0x0B;
constexpr uint8_t kReadInfPage = 0x16;
constexpr size_t kPackedImage = kImageBytes / 2;

// Values wrap at 256. The odd steps used here run through all 256 values before repeating, so
// bytes that are shifted or swapped within such a run show up in a comparison.
Bytes Pattern(size_t length, uint8_t step) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(i * step + 1);
  return bytes;
}

// Host data packets of `size` bytes, the last one PID_END_DATA.
Bytes DataPackets(const Bytes& data, size_t size) {
  // The end packet is the one that reaches the end of the data, so 512 bytes in packets of 128
  // give three data packets and a full end packet, with no empty one after it. Empty data gives no
  // packet at all.
  Bytes stream;
  for (size_t at = 0; at < data.size(); at += size) {
    const size_t end = std::min(at + size, data.size());
    const Bytes packet = EncodeFrame(kBroadcastAddress, end == data.size() ? kPidEndData : kPidData,
                                     Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                           data.begin() + static_cast<std::ptrdiff_t>(end)));
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  return stream;
}

Bytes Feed(VirtualModule& module, const Bytes& bytes) {
  return module.OnSerialBytes(bytes.data(), bytes.size());
}

void WriteBlock(VirtualModule& module, const Bytes& block) {
  module.OnBlockWrite(block.data(), block.size());
}

void BlockCommand(VirtualModule& module, const Bytes& payload) {
  WriteBlock(module, EncodeFrame(kBroadcastAddress, kPidCommand, payload));
}

// What an upload delivered: the acknowledge's code, the data packets' sizes and their data.
struct Upload {
  // Stays 0xFF when the first frame is missing or is no acknowledge, so a test that expects 0x00
  // fails.
  uint8_t code = 0xFF;
  std::vector<size_t> sizes;
  Bytes data;
  bool endedWithEndData = false;
};

Upload Receive(const std::vector<Frame>& frames) {
  Upload upload;
  if (frames.empty() || frames[0].identifier != kPidAck) return upload;
  upload.code = frames[0].payload[0];
  for (size_t i = 1; i < frames.size(); ++i) {
    upload.sizes.push_back(frames[i].payload.size());
    upload.data.insert(upload.data.end(), frames[i].payload.begin(), frames[i].payload.end());
    // Overwritten by each packet, so in the end it tells about the last one only.
    upload.endedWithEndData = frames[i].identifier == kPidEndData;
  }
  return upload;
}

TEST(SimTransfer, UpCharSendsDataPacketsOfTheRegisteredSize) {
  struct Case {
    uint8_t sizeCode;
    size_t packets, size;
  };
  // Each row comes to 512 bytes: the packet size is 32 shifted left by the code, and the number of
  // packets halves as the size doubles.
  for (const Case& c : {Case{0, 16, 32}, Case{1, 8, 64}, Case{2, 4, 128}, Case{3, 2, 256}}) {
    VirtualModule module;
    // Buffer ids on the wire start at 1, so this is the buffer that the upload below calls 2.
    module.state().buffers[1] = [] {
      Template t;
      const Bytes p = Pattern(kTemplateBytes, 3);
      std::copy(p.begin(), p.end(), t.begin());
      return t;
    }();
    test::SendCommand(module, {0x0E, 6, c.sizeCode});
    const Upload up = Receive(test::SendCommand(module, {kUpChar, 2}));
    EXPECT_EQ(up.code, 0x00);
    EXPECT_EQ(up.sizes, std::vector<size_t>(c.packets, c.size)) << int(c.sizeCode);
    EXPECT_TRUE(up.endedWithEndData);
    EXPECT_EQ(up.data, Pattern(kTemplateBytes, 3));
  }
}

TEST(SimTransfer, DownCharTakesDataPacketsSilentlyAndUpCharGivesThemBack) {
  VirtualModule module;
  const Bytes templateBytes = Pattern(kTemplateBytes, 5);
  const auto ack = test::SendCommand(module, {kDownChar, 3});
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].payload, Bytes{0x00});
  EXPECT_TRUE(Feed(module, DataPackets(templateBytes, 128)).empty()) << "no answers to data";
  EXPECT_EQ(Receive(test::SendCommand(module, {kUpChar, 3})).data, templateBytes);
  // Id 0 names no buffer and is refused.
  EXPECT_EQ(test::SendCommand(module, {kDownChar, 0})[0].payload, Bytes{0x01});
}

TEST(SimTransfer, ADamagedOrAbandonedDownloadLeavesTheBufferAlone) {
  VirtualModule module;
  Bytes damaged = DataPackets(Pattern(kTemplateBytes, 7), 64);
  // A packet of 64 has 9 bytes before its payload, so byte 20 is payload byte 11 and the packet's
  // checksum no longer fits.
  damaged[20] ^= 0x40;  // inside the first packet's payload
  test::SendCommand(module, {kDownChar, 1});
  EXPECT_TRUE(Feed(module, damaged).empty());
  // Seven of the eight packets were intact, yet none of their bytes may reach the buffer.
  EXPECT_EQ(module.state().buffers[0], Template{});

  // The host gives up after half the packets and sends a command: it is answered, and the
  // data packets that still come are not taken.
  const Bytes packets = DataPackets(Pattern(kTemplateBytes, 7), 256);
  test::SendCommand(module, {kDownChar, 1});
  // 267 is one whole packet: 9 bytes of header, 256 of payload and 2 of checksum.
  Feed(module, Bytes(packets.begin(), packets.begin() + 267));
  EXPECT_EQ(test::SendCommand(module, {0x53}).size(), 1u);
  EXPECT_TRUE(Feed(module, Bytes(packets.begin() + 267, packets.end())).empty());
  EXPECT_EQ(module.state().buffers[0], Template{});
}

TEST(SimTransfer, SerialImagesTravelAsTwoPixelsPerByteHighNibbleFirst) {
  VirtualModule module;
  module.state().image = Pattern(kImageBytes, 7);
  const Upload up = Receive(test::SendCommand(module, {kUpImage}));
  EXPECT_EQ(up.code, 0x00);
  ASSERT_EQ(up.data.size(), kPackedImage);
  EXPECT_EQ(up.sizes.size(), kPackedImage / 128);
  const Bytes& image = module.state().image;
  // For i = 1000 the pixels are 0xB1 and 0xB8, which pack to 0xBB. The shift binds tighter than
  // the OR, so the second pixel's high nibble lands in the low half.
  for (size_t i : {size_t{0}, size_t{1}, size_t{1000}, kPackedImage - 1})
    EXPECT_EQ(up.data[i], (image[2 * i] & 0xF0) | image[2 * i + 1] >> 4) << i;

  EXPECT_EQ(test::SendCommand(module, {kDownImage})[0].payload, Bytes{0x00});
  EXPECT_TRUE(Feed(module, DataPackets(Bytes(kPackedImage, 0xAB), 256)).empty());
  // Each nibble comes back as the high half of a pixel and the low half is zero: 0xAB becomes 0xA0
  // and 0xB0.
  EXPECT_EQ(module.state().image[0], 0xA0);
  EXPECT_EQ(module.state().image[1], 0xB0);
  EXPECT_EQ(module.state().image[kImageBytes - 1], 0xB0);
  EXPECT_TRUE(module.state().imageValid);
}

TEST(SimTransfer, AnImageUploadedAndDownloadedElsewhereStillMatchesItsFinger) {
  VirtualModule sensor(31), other(32);
  sensor.SetFinger(4);
  test::SendCommand(sensor, {0x01});
  test::SendCommand(sensor, {0x02, 1});
  const Upload up = Receive(test::SendCommand(sensor, {kUpImage}));
  test::SendCommand(other, {kDownImage});
  Feed(other, DataPackets(up.data, 128));
  // Works on the downloaded image, which kept only the upper four bits of each pixel.
  EXPECT_EQ(test::SendCommand(other, {0x02, 2})[0].payload, Bytes{0x00});
  // The match command compares the module's own two buffers, so the sensor's template is put
  // beside the one made from the downloaded image.
  other.state().buffers[0] = sensor.state().buffers[0];
  EXPECT_EQ(test::SendCommand(other, {0x03})[0].payload[0], 0x00);
}

TEST(SimTransfer, ReadInfPageSendsTheWholeNotepad) {
  VirtualModule module;
  module.state().notepad[0][0] = 0x11;
  module.state().notepad[15][31] = 0x22;
  const Upload up = Receive(test::SendCommand(module, {kReadInfPage}));
  ASSERT_EQ(up.data.size(), 512u);
  EXPECT_EQ(up.data[0], 0x11);
  // Page 15, byte 31 is at 15 * 32 + 31 = 511, the last byte sent.
  EXPECT_EQ(up.data[511], 0x22);
}

TEST(SimTransfer, BlockLinksMoveRawDataWithoutAcknowledge) {
  VirtualModule module;
  const Bytes templateBytes = Pattern(kTemplateBytes, 9);
  BlockCommand(module, {kDownChar, 2});
  EXPECT_TRUE(module.OnBlockRead(64).empty()) << "no acknowledge";
  WriteBlock(module, templateBytes);
  BlockCommand(module, {kUpChar, 2});
  // The 512 bytes do not fit into one read of 300, so the second read has to go on where the first
  // stopped.
  Bytes back = module.OnBlockRead(300);
  const Bytes rest = module.OnBlockRead(300);
  back.insert(back.end(), rest.begin(), rest.end());
  EXPECT_EQ(back, templateBytes);
  EXPECT_TRUE(module.OnBlockRead(64).empty());

  BlockCommand(module, {kDownImage});
  const Bytes image = Pattern(kImageBytes, 11);
  // The image comes in four blocks; the module has to join them in order before the image is
  // complete.
  for (size_t quarter = 0; quarter < 4; ++quarter) {
    const auto from = image.begin() + static_cast<std::ptrdiff_t>(quarter * kImageBytes / 4);
    WriteBlock(module, Bytes(from, from + kImageBytes / 4));
  }
  EXPECT_EQ(module.state().image, image);
  BlockCommand(module, {kUpImage});
  Bytes up = module.OnBlockRead(kImageBytes / 2);
  const Bytes second = module.OnBlockRead(kImageBytes / 2);
  up.insert(up.end(), second.begin(), second.end());
  EXPECT_EQ(up, image) << "one byte per pixel on the USB links";

  BlockCommand(module, {kReadInfPage});
  EXPECT_EQ(module.OnBlockRead(512).size(), 512u);
}

TEST(SimTransfer, ACommandEndsABlockDownloadThatNeverCame) {
  VirtualModule module;
  BlockCommand(module, {kDownImage});
  WriteBlock(module, Bytes(100, 0x42));
  BlockCommand(module, {0x53});
  // The command frame is taken as a command and not as more image data, and its acknowledge can be
  // read as a block.
  EXPECT_EQ(test::SplitFrames(module.OnBlockRead(64)).at(0).payload, Bytes{0x00});
  EXPECT_FALSE(module.state().imageValid);
}

}  // namespace
}  // namespace morvex::sim
