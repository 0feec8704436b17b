// Firmware downloads into the virtual module: code and data images on the serial line (with
// their go-ahead, interim and final acknowledges) and on the USB links.
#include <gtest/gtest.h>

#include "module_peer.h"
#include "module_state.h"
#include "virtual_module.h"

namespace morvex::sim {
namespace {

constexpr uint8_t kPidCommand = 0x01;
constexpr uint8_t kPidData = 0x02;
constexpr uint8_t kPidEndData = 0x08;
constexpr uint8_t kBurnCode = 0x1A;
constexpr uint8_t kDownElfData = 0x28;
constexpr uint8_t kDownElfDataX = 0x37;
// 514 packets of 128 bytes, which is where the serial test expects its only acknowledge.
constexpr size_t kSerialCode = 65792;

// i * 13 alone would repeat every 256 bytes. Adding i / 256 shifts each such block by one, so byte
// 0 is 0 and byte 256 is 1, and a packet that is lost, repeated or out of place shows up when the
// images are compared.
Bytes Pattern(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(i * 13 + i / 256);
  return bytes;
}

// Sends `data` as data packets of `size` bytes; the codes of every acknowledge that came
// back, and after which packet (counted from 1) each came.
struct Answers {
  std::vector<uint8_t> codes;
  std::vector<size_t> afterPacket;
};

// Cuts the data into packets and feeds them one at a time, collecting what comes back after each.
// damagedPacket counts from 0 and -1 damages none, whereas afterPacket counts from 1. Empty data
// sends nothing, not even an end packet.
Answers SendPackets(VirtualModule& module, const Bytes& data, size_t size, int damagedPacket = -1) {
  Answers answers;
  size_t packet = 0;
  for (size_t at = 0; at < data.size(); at += size) {
    const size_t end = std::min(at + size, data.size());
    // The packet that reaches the end of the data is the end packet, whether it is full or short.
    // With 10000 bytes in 256-byte packets the last one starts at 9984 and carries 16 bytes.
    Bytes frame = EncodeFrame(kBroadcastAddress, end == data.size() ? kPidEndData : kPidData,
                              Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                    data.begin() + static_cast<std::ptrdiff_t>(end)));
    // Changing the last byte spoils the checksum and leaves the payload as it was.
    if (static_cast<int>(packet) == damagedPacket) ++frame.back();
    // Counted before the answers are read, so an acknowledge to the first packet is recorded as 1.
    ++packet;
    for (const Frame& f : test::SplitFrames(module.OnSerialBytes(frame.data(), frame.size()))) {
      // at() throws on an empty payload, which fails the test instead of reading past the end.
      answers.codes.push_back(f.payload.at(0));
      answers.afterPacket.push_back(packet);
    }
  }
  return answers;
}

// Builds the payload that announces a data image: opcode, target address, length and option, with
// both numbers high byte first. A length of 10000 becomes 00 00 27 10.
Bytes ElfCommand(uint8_t opcode, uint32_t target, uint32_t length, uint8_t option) {
  Bytes payload = {opcode};
  for (uint32_t value : {target, length}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      payload.push_back(static_cast<uint8_t>(value >> shift));
  }
  payload.push_back(option);
  return payload;
}

TEST(SimFirmware, SerialCodeImageIsTakenAfterTheGoAheadAndConfirmedAtTheEnd) {
  VirtualModule module;
  // The command has to be answered with 0xF0 before the data packets are sent.
  const auto goAhead = test::SendCommand(module, {kBurnCode, 0x01});
  ASSERT_EQ(goAhead.size(), 1u);
  EXPECT_EQ(goAhead[0].payload, Bytes{0xF0});
  const Answers answers = SendPackets(module, Pattern(kSerialCode), 128);
  // One code in the whole list means that the 513 packets before the end packet were taken in
  // silence.
  EXPECT_EQ(answers.codes, Bytes{0x00});
  EXPECT_EQ(answers.afterPacket, std::vector<size_t>{514});
  EXPECT_EQ(module.state().firmware.opcode, kBurnCode);
  EXPECT_EQ(module.state().firmware.option, 0x01);
  EXPECT_EQ(module.state().firmware.data, Pattern(kSerialCode));
  module.PowerCycle();
  EXPECT_EQ(module.state().firmware.data, Pattern(kSerialCode)) << "the firmware is flash";
}

TEST(SimFirmware, SerialDataImagesAreConfirmedAsTheirOpcodeSays) {
  struct Case {
    uint8_t opcode;
    std::vector<uint8_t> codes;
    // The second opcode is acknowledged after every 16 packets, which is 4096 bytes, and again
    // after the end packet. All of these codes are 0x00, so only the packet numbers tell an
    // interim acknowledge from the final one.
    std::vector<size_t> afterPacket;
  };
  // 10000 bytes in 256-byte packets: 39 data packets and an end packet of 16 bytes.
  const Case cases[] = {
      {kDownElfData, {0x00}, {40}},
      {kDownElfDataX, {0x00, 0x00, 0x00}, {16, 32, 40}},
  };
  for (const Case& c : cases) {
    VirtualModule module;
    EXPECT_EQ(test::SendCommand(module, ElfCommand(c.opcode, 0x08001000, 10000, 3))[0].payload,
              Bytes{0xF0});
    const Answers answers = SendPackets(module, Pattern(10000), 256);
    EXPECT_EQ(answers.codes, c.codes) << int(c.opcode);
    EXPECT_EQ(answers.afterPacket, c.afterPacket) << int(c.opcode);
    EXPECT_EQ(module.state().firmware.target, 0x08001000u);
    EXPECT_EQ(module.state().firmware.option, 3);
    EXPECT_EQ(module.state().firmware.data, Pattern(10000));
  }
}

TEST(SimFirmware, ADamagedOrShortDownloadIsRefusedAndNotKept) {
  struct Case {
    const char* what;
    size_t sent;
    int damagedPacket;
    uint8_t code;
  };
  const Case cases[] = {
      {"bad checksum", 300, 1, 0xF2},
      {"fewer bytes than announced", 200, -1, 0xF4},
      {"more bytes than announced", 400, -1, 0xF4},
  };
  for (const Case& c : cases) {
    VirtualModule module;
    // Every row announces 300 bytes. Sending 300 makes packets of 128, 128 and 44 bytes, and index
    // 1 damages the second. Sending 200 brings the end packet too early, and sending 400 runs past
    // the announced length.
    test::SendCommand(module, ElfCommand(kDownElfData, 0, 300, 0));
    // The comparison is with a single code, so a refused download must be reported once and not
    // again for its other packets.
    EXPECT_EQ(SendPackets(module, Pattern(c.sent), 128, c.damagedPacket).codes, Bytes{c.code})
        << c.what;
    // Opcode 0 is the state before any download, so nothing of the refused image may have been
    // recorded.
    EXPECT_EQ(module.state().firmware.opcode, 0) << c.what;
  }
}

TEST(SimFirmware, UsbLinksTakeFramedDataBlocksAndARawCodeBlockSilently) {
  VirtualModule module;
  const Bytes command =
      EncodeFrame(kBroadcastAddress, kPidCommand, ElfCommand(kDownElfData, 0x20000000, 10000, 0));
  module.OnBlockWrite(command.data(), command.size());
  const Bytes data = Pattern(10000);
  // The blocks hold 4096, 4096 and 1808 bytes, each in a frame of its own, and the last goes out
  // as the end packet.
  for (size_t at = 0; at < data.size(); at += 4096) {
    const size_t end = std::min(at + 4096, data.size());
    const Bytes frame = EncodeFrame(kBroadcastAddress, end == data.size() ? kPidEndData : kPidData,
                                    Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                          data.begin() + static_cast<std::ptrdiff_t>(end)));
    module.OnBlockWrite(frame.data(), frame.size());
  }
  // Over the serial line the end packet is acknowledged; here nothing may be waiting to be read
  // after it.
  EXPECT_TRUE(module.OnBlockRead(64).empty());
  EXPECT_EQ(module.state().firmware.data, data);

  // The same module takes the code image next, which also shows that the finished data download
  // does not get in its way and is replaced.
  const Bytes burn = EncodeFrame(kBroadcastAddress, kPidCommand, Bytes{kBurnCode, 0x01});
  module.OnBlockWrite(burn.data(), burn.size());
  const Bytes code = Pattern(kImageBytes);
  // The quarters go out as bare bytes with no header, checksum or end packet, so the image has to
  // add up to exactly kImageBytes.
  for (size_t quarter = 0; quarter < 4; ++quarter) {
    module.OnBlockWrite(code.data() + quarter * kImageBytes / 4, kImageBytes / 4);
  }
  EXPECT_TRUE(module.OnBlockRead(64).empty());
  EXPECT_EQ(module.state().firmware.opcode, kBurnCode);
  EXPECT_EQ(module.state().firmware.data, code);
}

}  // namespace
}  // namespace morvex::sim
