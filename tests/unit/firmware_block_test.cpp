// Firmware downloads on the two USB links, against a scripted link: framed 4096-byte blocks
// with a pause after each and no acknowledge, the padded code block, and the links' own
// results passed back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "firmware_test_data.h"
#include "scripted_link.h"

namespace morvex {
namespace {

using test::Bytes;
using test::Pattern;
using test::ScriptedLink;

// Each test calls the exported download functions on a scripted link and then reads back what that
// link recorded: command packets in sent, data blocks in blockCalls and reads in receives. Parse
// and Frames turn the raw blocks into identifiers and payloads that can be compared with the
// caller's data. The fake platform supplies the clock, whose sleeps show the pauses, and the
// progress positions. These records accumulate over a test, so a test that makes several calls
// clears the ones it checks per call.
constexpr unsigned kAddress = 0xFFFFFFFF;
// 73728 bytes: a shorter code is filled up to this size with zeros, and one byte more is refused.
constexpr int kCodeBlock = 0x12000;
// An arbitrary non-null value that points at no object, so it may only be passed on and never
// dereferenced.
void* const kBar = reinterpret_cast<void*>(0x5678);

// One written frame taken apart.
struct WrittenFrame {
  int identifier;
  Bytes payload;
  bool wellFormed;
};

// The identifier is byte 6, the length bytes 7 and 8, and the payload runs from byte 9 up to the
// last two bytes, hence 9 + 2 = 11 bytes of framing. The length field counts the payload plus 2,
// so 4096 bytes give 4098, or 0x1002. A frame too short to take apart keeps identifier -1 and is
// not well formed.
WrittenFrame Parse(const Bytes& frame) {
  WrittenFrame parsed{-1, {}, false};
  // Without this check the unsigned subtraction below would wrap and the payload range would be
  // invalid.
  if (frame.size() < 11) return parsed;
  const size_t payloadLength = frame.size() - 11;
  parsed.identifier = frame[6];
  parsed.payload.assign(frame.begin() + 9, frame.end() - 2);
  // Rebuilding the frame from its own identifier and payload checks the address and the trailing
  // bytes as well.
  parsed.wellFormed =
      frame == test::Frame(kAddress, static_cast<uint8_t>(parsed.identifier), parsed.payload) &&
      ((frame[7] << 8) | frame[8]) == static_cast<int>(payloadLength + 2);
  return parsed;
}

class BlockFirmware : public ::testing::TestWithParam<int> {
 protected:
  // The parameter is the device type, so each test runs once per USB link.
  BlockFirmware() : link(GetParam()) {}

  // Suits only the data downloads: the code block is a kSplitWrite and would fail the kind check
  // here.
  std::vector<WrittenFrame> Frames() const {
    std::vector<WrittenFrame> frames;
    for (const auto& call : link.blockCalls) {
      EXPECT_EQ(call.kind, ScriptedLink::BlockKind::kWrite);
      frames.push_back(Parse(call.data));
    }
    return frames;
  }
  std::vector<int> Positions() const { return test::PositionsSeen(platform.progress); }

  test::ScopedFakePlatform platform;
  ScriptedLink link;
};

TEST_P(BlockFirmware, DataOf10000BytesGoesAsThreeFramesReporting40_81And100) {
  const Bytes data = Pattern(10000);
  for (auto download : {&KelDownElfData, &KelDownElfDataX}) {
    link.blockCalls.clear();
    link.sent.clear();
    platform.progress.positions.clear();
    EXPECT_EQ(download(link.handle(), kAddress, 0x2000, data.data(), 10000, 1, kBar), 0);
    const std::vector<WrittenFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    // 10000 = 4096 + 4096 + 1808. Progress is the whole percentage sent so far: 4096 gives 40.96,
    // cut to 40, and 8192 gives 81.92, cut to 81.
    const std::pair<int, size_t> expected[] = {
        {PID_DATA, 4096}, {PID_DATA, 4096}, {PID_END_DATA, 1808}};
    Bytes joined;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(frames[i].wellFormed);
      EXPECT_EQ(frames[i].identifier, expected[i].first);
      EXPECT_EQ(frames[i].payload.size(), expected[i].second);
      joined.insert(joined.end(), frames[i].payload.begin(), frames[i].payload.end());
    }
    EXPECT_EQ(joined, data);
    EXPECT_EQ(Positions(), (std::vector<int>{40, 81, 100}));
    // The command is the only ordinary packet; the three frames went out as block writes.
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_TRUE(link.receives.empty()) << "no acknowledge on the USB links";
  }
  // The clock is not cleared between the two downloads, so this is 2 downloads of 3 frames, with
  // 100 ms after each frame.
  EXPECT_EQ(platform.clock.sleeps(), std::vector<uint32_t>(6, 100));
}

TEST_P(BlockFirmware, ChunksSplitOnlyAbove4096Bytes) {
  struct Case {
    int length;
    std::vector<std::pair<int, size_t>> frames;
  };
  // Exactly 4096 bytes still fit one end frame; the 4097th byte needs a frame of its own.
  const Case cases[] = {
      {4096, {{PID_END_DATA, 4096}}},
      {4097, {{PID_DATA, 4096}, {PID_END_DATA, 1}}},
      {1, {{PID_END_DATA, 1}}},
  };
  for (const Case& c : cases) {
    link.blockCalls.clear();
    const Bytes data = Pattern(static_cast<size_t>(c.length));
    EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, data.data(), c.length, 0, nullptr), 0);
    std::vector<std::pair<int, size_t>> frames;
    for (const WrittenFrame& frame : Frames())
      frames.emplace_back(frame.identifier, frame.payload.size());
    EXPECT_EQ(frames, c.frames) << c.length;
  }
  // The loop clears blockCalls at the start of each case, so what remains is the 1-byte case: 1 +
  // 11 = 12.
  EXPECT_EQ(link.blockCalls.size(), 1u);
  EXPECT_EQ(link.blockCalls[0].length, 12) << "a frame is payload + 11 bytes";
  EXPECT_TRUE(platform.progress.positions.empty());
}

TEST_P(BlockFirmware, TheFirstFailedBlockEndsTheDownloadWithTheLinksOwnResult) {
  link.QueueBlockResult(0);
  // The second block fails, so the third is never written and only the first one's 40 percent is
  // reported.
  link.QueueBlockResult(16);
  const Bytes data = Pattern(10000);
  EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, data.data(), 10000, 0, kBar), 16);
  EXPECT_EQ(link.blockCalls.size(), 2u);
  EXPECT_EQ(Positions(), std::vector<int>{40});
  EXPECT_EQ(platform.clock.sleeps(), (std::vector<uint32_t>{100, 100}))
      << "the pause follows the failed block too";
}

TEST_P(BlockFirmware, AFailedCommandSendsNoData) {
  const Bytes data = Pattern(100);
  Bytes code = Pattern(100);
  link.FailSendAt(0);
  EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, data.data(), 100, 0, kBar), -1);
  // Sends are counted from 0 over the life of the link, the failed one included, so the second
  // download's command is number 1.
  link.FailSendAt(1);
  EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 1, code.data(), 100), -1);
  EXPECT_TRUE(link.blockCalls.empty());
  // The swap works in the caller's buffer and must not happen when the command fails.
  EXPECT_EQ(code, Pattern(100));
}

TEST_P(BlockFirmware, BurnCodeWritesOneSwappedZeroPaddedBlockAndSettles) {
  const size_t length = 1001;  // exactly the caller's bytes, so a sanitizer sees any overread
  auto code = std::make_unique<unsigned char[]>(length);
  const Bytes pattern = Pattern(length);
  std::copy(pattern.begin(), pattern.end(), code.get());
  EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 3, code.get(), static_cast<int>(length)), 0);

  EXPECT_EQ(link.SentPayload(0), (Bytes{0x1A, 0x03}));
  ASSERT_EQ(link.blockCalls.size(), 1u);
  EXPECT_EQ(link.blockCalls[0].kind, ScriptedLink::BlockKind::kSplitWrite);
  Bytes expected = test::WordSwapped(pattern);
  // Compared before the padding is added, because the caller's buffer holds just 1001 bytes. The
  // length is odd, so the last byte has no partner and stays in place.
  EXPECT_EQ(Bytes(code.get(), code.get() + length), expected) << "left swapped";
  expected.resize(kCodeBlock, 0);
  EXPECT_EQ(link.blockCalls[0].data, expected);
  EXPECT_EQ(platform.clock.sleeps(), std::vector<uint32_t>{5000});
  EXPECT_TRUE(link.receives.empty());
}

TEST_P(BlockFirmware, BurnCodeReturnsTheWritesResultAfterTheSettleTime) {
  // The same -4 is also the refusal of an overlong code, so the second half tells the two apart by
  // checking that nothing was sent and the buffer is unchanged. A code of exactly kCodeBlock bytes
  // is accepted.
  link.QueueBlockResult(-4);
  Bytes code = Pattern(kCodeBlock);
  EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 1, code.data(), kCodeBlock), -4);
  EXPECT_EQ(platform.clock.sleeps(), std::vector<uint32_t>{5000});

  Bytes tooLong = Pattern(kCodeBlock + 1);
  link.sent.clear();
  EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 1, tooLong.data(), kCodeBlock + 1), -4);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(tooLong, Pattern(kCodeBlock + 1));
}

TEST_P(BlockFirmware, TheHandlesPacketSizeDoesNotMatterHere) {
  // 300 bytes still go as a single block, as blocks on these links are cut at 4096 bytes whatever
  // the handle's setting.
  ASSERT_EQ(NolSetPackSize(link.handle(), 5), 0);
  const Bytes data = Pattern(300);
  EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, data.data(), 300, 0, nullptr), 0);
  EXPECT_EQ(link.blockCalls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(UsbLinks, BlockFirmware, ::testing::Values(DEVICE_USB, DEVICE_UDISK),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == DEVICE_USB ? std::string("UsbDriver")
                                                           : std::string("MassStorage");
                         });

}  // namespace
}  // namespace morvex
