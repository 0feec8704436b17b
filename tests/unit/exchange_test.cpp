#include "protocol/exchange.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "link/device_handle.h"
#include "protocol/packet.h"
#include "scripted_link.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

using test::Bytes;
using test::ScriptedLink;

class Exchange : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
  test::ScopedFakePlatform platform;
};

TEST_F(Exchange, CheckAckTakesTheCodeOnlyFromTheExpectedKind) {
  const Bytes refusal = {0x07, 0x00, 0x03, 0x09};
  const Bytes data = {0x02, 0x00, 0x03, 0x09};
  const Bytes endData = {0x02, 0x00, 0x22, 0x00};
  EXPECT_EQ(CheckAck(kPidAck, refusal.data()), 9);
  EXPECT_EQ(CheckAck(kPidAck, data.data()), -3);
  EXPECT_EQ(CheckAck(kPidData, endData.data()), 0);
  EXPECT_EQ(CheckAck(kPidAck, nullptr), -3);
  // Only the low 8 bits are compared, but only PID_ACK itself yields the code.
  EXPECT_EQ(CheckAck(0x107, refusal.data()), 0);
  EXPECT_EQ(CheckAck(0x102, data.data()), 0);
  const Bytes high = {0x07, 0x00, 0x03, 0xFE};
  EXPECT_EQ(CheckAck(kPidAck, high.data()), 0xFE);
}

TEST_F(Exchange, AnAcknowledgeWithoutACodeIsNoSuccess) {
  // Length 2: no confirmation code; the cleared byte where it would be must not read as 0.
  const Bytes empty = {0x07, 0x00, 0x02, 0x00};
  EXPECT_EQ(CheckAck(kPidAck, empty.data()), -2);
  // A data packet may be empty (an end packet after no data).
  const Bytes emptyEnd = {0x08, 0x00, 0x02, 0x00};
  EXPECT_EQ(CheckAck(kPidEndData, emptyEnd.data()), 0);
}

struct WaitCase {
  int linkType;
  int asked;
  int passed;
};

class ReceiveWait : public Exchange, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ReceiveWait, OnlyTheUsbLinksTradeTheFingerWaitForOne) {
  const WaitCase c = GetParam();
  ScriptedLink link(c.linkType);
  link.QueueAck(0);
  uint8_t reply[kBodyBufferSize] = {};
  ASSERT_EQ(ReceivePacket(link.handle(), reply, kReadSizeShort, c.asked), 1);
  ASSERT_EQ(link.receives.size(), 1u);
  EXPECT_EQ(link.receives[0].timeLimitMs, c.passed);
  EXPECT_EQ(link.receives[0].readSize, kReadSizeShort);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ReceiveWait,
    ::testing::Values(WaitCase{DEVICE_COM, 160000, 160000}, WaitCase{DEVICE_USB, 160000, 1},
                      WaitCase{DEVICE_UDISK, 160000, 1}, WaitCase{DEVICE_USB, 159999, 159999},
                      WaitCase{DEVICE_UDISK, 160001, 160001}, WaitCase{DEVICE_COM, 8000, 8000},
                      WaitCase{DEVICE_USB, 8000, 8000}, WaitCase{DEVICE_UDISK, 1000, 1000}));

TEST_F(Exchange, UnknownLinkTypeReadsNothingAndSendsNothing) {
  DeviceHandle* record = AllocateRecord(7, 128);
  uint8_t reply[kBodyBufferSize] = {};
  EXPECT_EQ(ReceivePacket(HandleOf(record), reply, 64, 8000), 0);
  EXPECT_EQ(ReceivePacket(nullptr, reply, 64, 8000), 0);
  FreeRecord(record);
}

TEST_F(Exchange, SendOnANullHandleTracesTheFrameThenFails) {
  Settings().sendTrace = 1;
  uint8_t body[kBodyBufferSize] = {};
  const uint8_t opcode = 0x01;
  BuildPacketBody(body, kPidCommand, 1, &opcode);
  EXPECT_EQ(SendPacket(nullptr, 0xFFFFFFFF, body), 0);
  ASSERT_EQ(platform.trace.shown.size(), 1u);
  EXPECT_EQ(platform.trace.shown[0],
            "iSendData,\xB3\xA4\xB6\xC8=12\r\nEF 01 FF FF FF FF 01 00 03 01 00 05 ");
}

TEST_F(Exchange, SendGoesToTheHandlesLink) {
  ScriptedLink link(DEVICE_UDISK);
  uint8_t body[kBodyBufferSize] = {};
  const uint8_t opcode = 0x53;
  BuildPacketBody(body, kPidCommand, 1, &opcode);
  EXPECT_EQ(SendPacket(link.handle(), 0x01020304, body), 1);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].address, 0x01020304u);
  EXPECT_EQ(link.SentPayload(0), (Bytes{0x53}));
}

// Kel_SB: the caller frames, the library writes unchanged and decodes one acknowledge.
class RawExchange : public Exchange {
 protected:
  ScriptedLink link{DEVICE_COM};
  Bytes frame = test::Frame(0xFFFFFFFF, kPidCommand, {0x53});
  uint8_t data[kBodyBufferSize] = {};
  int dataLength = -5;

  int Send(int wantReply) {
    return Kel_SB(link.handle(), 0, frame.data(), static_cast<int>(frame.size()), data, &dataLength,
                  wantReply);
  }
};

TEST_F(RawExchange, ShortOrMissingFramesSendNothing) {
  EXPECT_EQ(Kel_SB(link.handle(), 0, frame.data(), 2, data, &dataLength, 1), -1);
  EXPECT_EQ(dataLength, 0);
  EXPECT_EQ(Kel_SB(link.handle(), 0, nullptr, 12, data, &dataLength, 1), -1);
  Bytes tooLong(353, 0xEF);
  EXPECT_EQ(Kel_SB(link.handle(), 0, tooLong.data(), 353, data, &dataLength, 1), -1);
  EXPECT_TRUE(link.rawWrites.empty());
}

TEST_F(RawExchange, NoHandleFailsAsASendWithoutTouchingMemory) {
  EXPECT_EQ(Kel_SB(nullptr, 0, frame.data(), 12, data, &dataLength, 1), -1);
  EXPECT_EQ(Kel_SB(MORVEX_NO_HANDLE, 0, frame.data(), 12, data, &dataLength, 1), -1);
  EXPECT_EQ(dataLength, 0);
}

TEST_F(RawExchange, WithoutReplyWritesTheBytesUnchangedAndReadsNothing) {
  frame.back() ^= 0x55;  // a wrong checksum goes out as it is
  EXPECT_EQ(Send(0), 0);
  ASSERT_EQ(link.rawWrites.size(), 1u);
  EXPECT_EQ(link.rawWrites[0], frame);
  EXPECT_TRUE(link.receives.empty());
  EXPECT_EQ(dataLength, 0);
}

TEST_F(RawExchange, ReplyDataAfterTheCodeIsCopiedAndCounted) {
  link.QueueAck(0x00, {0xAA, 0xBB, 0xCC, 0xDD});
  EXPECT_EQ(Send(1), 0);
  EXPECT_EQ(dataLength, 4);
  EXPECT_EQ(Bytes(data, data + 4), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  ASSERT_EQ(link.receives.size(), 1u);
  EXPECT_EQ(link.receives[0].readSize, 256);
  EXPECT_EQ(link.receives[0].timeLimitMs, 8000);
}

TEST_F(RawExchange, NullReplyBufferStillCountsTheData) {
  link.QueueAck(0x00, {0xAA, 0xBB});
  EXPECT_EQ(Kel_SB(link.handle(), 0, frame.data(), 12, nullptr, &dataLength, 1), 0);
  EXPECT_EQ(dataLength, 2);
}

TEST_F(RawExchange, FailuresReportNoData) {
  struct Case {
    const char* what;
    Bytes reply;  // empty: no answer
    int status;
  };
  const Case cases[] = {
      {"refusal", test::AckBody(0x11, {0x01, 0x02}), 0x11},
      {"not an acknowledge", test::ReplyBody(kPidData, {0x00, 0x01}), -3},
      {"no answer", {}, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reply.empty()) {
      link.QueueNoAnswer();
    } else {
      link.QueueReply(c.reply);
    }
    dataLength = -5;
    EXPECT_EQ(Send(1), c.status);
    EXPECT_EQ(dataLength, 0);
  }
}

TEST_F(RawExchange, LengthFieldBelowThreeCarriesNoDataAndNoCode) {
  link.QueueReply({0x07, 0x00, 0x02, 0x00});
  EXPECT_EQ(Send(1), -2);
  EXPECT_EQ(dataLength, 0);
  link.QueueAck(0x00);  // length 3: a code and nothing after it
  EXPECT_EQ(Send(1), 0);
  EXPECT_EQ(dataLength, 0);
}

TEST_F(RawExchange, AFailedWriteIsASendFailure) {
  link.FailRawWrites();
  EXPECT_EQ(Send(1), -1);
  EXPECT_TRUE(link.receives.empty());
}

}  // namespace
}  // namespace morvex
