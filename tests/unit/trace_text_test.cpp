// The trace text of one packet and the two switches that decide whether it is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "protocol/trace.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

// The frame of KelGetImage to module address 0xFFFFFFFF, and its plain acknowledge.
const std::vector<uint8_t> kGetImageFrame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0x01, 0x00, 0x03, 0x01, 0x00, 0x05};
// The length field 00 03 counts one body byte and two checksum bytes. The checksum adds the bytes
// from the packet type on: 07+00+03+00 = 0A here, and 01+00+03+01 = 05 in the frame above.
const std::vector<uint8_t> kAckFrame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0x07, 0x00, 0x03, 0x00, 0x00, 0x0A};

// "长度" in code page 936.
#define LENGTH_GBK "\xB3\xA4\xB6\xC8"

// The fake platform collects each shown text in trace.shown, so these tests see what the protocol
// code hands to a backend: still GBK, and without the newline that the stderr backend adds.
class Trace : public ::testing::Test {
 protected:
  // The trace switches live in the library settings, outside the fixture, and would otherwise
  // carry over into the next test.
  ~Trace() override { ResetSettings(); }

  // One command cycle as a link traces it: the sent frame, then the answer.
  void TraceCycle() {
    TracePacket(kGetImageFrame.data(), static_cast<int>(kGetImageFrame.size()), kSendLabel,
                kTraceSend);
    TracePacket(kAckFrame.data(), static_cast<int>(kAckFrame.size()), kReceiveLabel, kTraceReceive);
  }

  test::ScopedFakePlatform platform_;
};

TEST_F(Trace, GetImageFrameText) {
  KelEnableTestMsg(1, 0);
  TracePacket(kGetImageFrame.data(), 12, kSendLabel, kTraceSend);
  ASSERT_EQ(platform_.trace.shown.size(), 1u);
  EXPECT_EQ(platform_.trace.shown[0],
            "iSendData," LENGTH_GBK "=12\r\nEF 01 FF FF FF FF 01 00 03 01 00 05 ");
}

// Nonzero means on, negative values included: -1 shows the sent frame just as 1 does. When both
// directions are on, the texts must keep the order of the cycle.
TEST_F(Trace, SwitchesChooseTheDirections) {
  const std::string sent = "iSendData," LENGTH_GBK "=12\r\nEF 01 FF FF FF FF 01 00 03 01 00 05 ";
  const std::string received = "iGetData," LENGTH_GBK "=12\r\nEF 01 FF FF FF FF 07 00 03 00 00 0A ";
  struct Case {
    int sendSwitch;
    int receiveSwitch;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {1, 1, {sent, received}}, {1, 0, {sent}}, {0, 5, {received}}, {-1, 0, {sent}}, {0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sendSwitch << "," << c.receiveSwitch);
    // The list grows across calls, so it is emptied for each case to compare one cycle only.
    platform_.trace.shown.clear();
    EXPECT_EQ(KelEnableTestMsg(c.sendSwitch, c.receiveSwitch), 0);
    TraceCycle();
    EXPECT_EQ(platform_.trace.shown, c.shown);
  }
}

// The values are not reduced to 0 or 1 when stored; 7 and -3 read back as given.
TEST_F(Trace, SwitchValuesAreStoredUnchanged) {
  KelEnableTestMsg(7, -3);
  EXPECT_EQ(Settings().sendTrace, 7);
  EXPECT_EQ(Settings().receiveTrace, -3);
}

// The same call with direction 2 runs under opposite switch settings. Only the pass with the
// receive switch on may show text, which leaves one entry in total.
TEST_F(Trace, AnyDirectionButSendFollowsTheReceiveSwitch) {
  KelEnableTestMsg(0, 1);
  TracePacket(kAckFrame.data(), 1, kReceiveLabel, 2);
  KelEnableTestMsg(1, 0);
  TracePacket(kAckFrame.data(), 1, kReceiveLabel, 2);
  ASSERT_EQ(platform_.trace.shown.size(), 1u);
  EXPECT_EQ(platform_.trace.shown[0], "iGetData," LENGTH_GBK "=1\r\nEF ");
}

// A length of zero still yields the header with "=0" and its line break, followed by no hex
// entries.
TEST_F(Trace, EmptyPacketShowsOnlyTheFirstLine) {
  KelEnableTestMsg(0, 1);
  TracePacket(kAckFrame.data(), 0, kReceiveLabel, kTraceReceive);
  ASSERT_EQ(platform_.trace.shown.size(), 1u);
  EXPECT_EQ(platform_.trace.shown[0], "iGetData," LENGTH_GBK "=0\r\n");
}

// Each byte becomes two hex digits and a space, so 1024 bytes give 3072 characters after a 20-byte
// first line, and none may be dropped.
TEST_F(Trace, LargestBlockIsDumpedWhole) {
  KelEnableTestMsg(0, 1);
  const std::vector<uint8_t> block(kMaxTracedBytes, 0xA5);
  TracePacket(block.data(), kMaxTracedBytes, kReceiveLabel, kTraceReceive);
  ASSERT_EQ(platform_.trace.shown.size(), 1u);
  const std::string firstLine = "iGetData," LENGTH_GBK "=1024\r\n";
  std::string dump;
  for (int i = 0; i < kMaxTracedBytes; ++i)
    dump += "A5 ";
  EXPECT_EQ(platform_.trace.shown[0], firstLine + dump);
}

// Hex entries are written whole or not at all: after 18 + 3 = 21 bytes the next entry is left out.
// The first line, however, may be cut anywhere, and with size 8 the result is 7, one less than the
// buffer size.
TEST(TraceText, StaysInsideASmallBuffer) {
  const uint8_t data[] = {0x00, 0x7F, 0x80, 0xFF};
  char text[23];
  const size_t used = FormatTraceText(data, 4, kSendLabel, text, sizeof text);
  // The 18-byte first line and one entry fit; a second entry would need 24 bytes.
  EXPECT_EQ(std::string(text, used), "iSendData," LENGTH_GBK "=4\r\n00 ");
  EXPECT_EQ(FormatTraceText(data, 4, kSendLabel, text, 8), 7u);
  EXPECT_EQ(std::string(text, 7), "iSendDa");
}

// The header reports the real length, 1024 + 100 = 1124, while the dump stops after 1024 entries.
// The result is 21 + 3072 = 3093 bytes, far below the 8192 available, so the block limit makes the
// cut and not the buffer.
TEST(TraceText, LongerThanTheLargestBlockIsCutButKeepsItsLength) {
  const std::vector<uint8_t> data(kMaxTracedBytes + 100, 0x11);
  char text[8192];
  const size_t used =
      FormatTraceText(data.data(), static_cast<int>(data.size()), kSendLabel, text, sizeof text);
  const std::string firstLine = "iSendData," LENGTH_GBK "=1124\r\n";
  EXPECT_EQ(used, firstLine.size() + 3 * kMaxTracedBytes);
  EXPECT_EQ(std::string(text, firstLine.size()), firstLine);
}

}  // namespace
}  // namespace morvex
