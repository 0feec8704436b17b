/*
 * Runs the packet codec on plain byte buffers, with no port or clock. The send path first turns a
 * payload into a body (identifier, two-byte length, payload) and then wraps it in header, address
 * and checksum. The receive path takes the body back out, with the checksum verified or ignored.
 * The length field counts the payload plus the two checksum bytes, so a body to send has the size
 * payload + 5, while a received one comes back as payload + 3. The tests share no state.
 */
#include "protocol/packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "packets.h"

namespace morvex {
namespace {

using test::Bytes;

// The returned size counts two checksum bytes that are not filled in yet, so the body ends in two
// zeros. A refused build returns 0 and gives an empty vector.
Bytes BuildBody(uint8_t identifier, const Bytes& payload) {
  Bytes body(kBodyBufferSize, 0);
  const int size =
      BuildPacketBody(body.data(), identifier, static_cast<int>(payload.size()), payload.data());
  body.resize(static_cast<size_t>(size));
  return body;
}

TEST(Packet, GetImageFramesToTheKnownTwelveBytes) {
  const Bytes body = BuildBody(kPidCommand, {0x01});
  ASSERT_EQ(body.size(), 6u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), (Bytes{0x01, 0x00, 0x03, 0x01}));
  uint8_t frame[kFrameBufferSize];
  int length = 0;
  ASSERT_EQ(FramePacket(0xFFFFFFFF, body.data(), BodySize(body.data()), frame, &length), 1);
  // The checksum covers the body and not header or address: 01 + 00 + 03 + 01 = 0x0005.
  EXPECT_EQ(Bytes(frame, frame + length),
            (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05}));
}

TEST(Packet, AcknowledgeOfGetImageVerifiesAndExtractsToTheSameBody) {
  const Bytes ack = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A};
  uint8_t body[kBodyBufferSize] = {};
  int length = 0;
  ASSERT_EQ(VerifyFrame(ack.data(), static_cast<int>(ack.size()), body, &length), 1);
  EXPECT_EQ(Bytes(body, body + length), (Bytes{0x07, 0x00, 0x03, 0x00}));
  EXPECT_EQ(body[kAckCodeOffset], 0);

  uint8_t extracted[kBodyBufferSize] = {};
  ASSERT_EQ(ExtractBody(ack.data(), static_cast<int>(ack.size()), extracted, &length), 1);
  EXPECT_EQ(Bytes(extracted, extracted + length), (Bytes{0x07, 0x00, 0x03, 0x00}));
}

// Where each stage of the send path draws its line on the payload length.
struct PayloadLimit {
  int payload;
  bool builds;
  bool frames;
  int frameLength;  // when framed
};

class PacketLimits : public ::testing::TestWithParam<PayloadLimit> {};

TEST_P(PacketLimits, BuildAndFrameStopWhereTheyShould) {
  const PayloadLimit c = GetParam();
  // A negative length would turn into a huge vector size, so the -1 case gets one real byte.
  Bytes payload(static_cast<size_t>(c.payload < 0 ? 1 : c.payload), 0x5A);
  // The longest payload that builds, 350, has a body size of 355, more than the 350-byte body
  // buffer, hence the eight spare bytes.
  uint8_t body[kBodyBufferSize + 8] = {};
  const int size = BuildPacketBody(body, kPidData, c.payload, payload.data());
  EXPECT_EQ(size, c.builds ? c.payload + 5 : 0);
  if (!c.builds) return;
  EXPECT_EQ(BodySize(body), c.payload + 5);
  uint8_t frame[kFrameBufferSize] = {};
  // Preset to -1 so that a refusal has to write the 0 itself.
  int length = -1;
  EXPECT_EQ(FramePacket(1, body, BodySize(body), frame, &length), c.frames ? 1 : 0);
  EXPECT_EQ(length, c.frames ? c.frameLength : 0);
}

// Framing adds 11 bytes, so 339 gives 350. Each limit is tested on both sides: 341 is the last
// payload that frames, 350 the last that builds.
INSTANTIATE_TEST_SUITE_P(
    Limits, PacketLimits,
    ::testing::Values(PayloadLimit{339, true, true, 350}, PayloadLimit{340, true, true, 351},
                      PayloadLimit{341, true, true, 352}, PayloadLimit{342, true, false, 0},
                      PayloadLimit{350, true, false, 0}, PayloadLimit{351, false, false, 0},
                      PayloadLimit{-1, false, false, 0}));

TEST(Packet, BuildRefusesHostUnknownIdentifiersAndNullPointers) {
  uint8_t body[kBodyBufferSize] = {};
  const uint8_t byte = 0;
  EXPECT_EQ(BuildPacketBody(body, kPidAck, 1, &byte), 0);
  EXPECT_EQ(BuildPacketBody(body, 0x03, 1, &byte), 0);
  EXPECT_EQ(BuildPacketBody(nullptr, kPidData, 1, &byte), 0);
  // A null payload is refused after identifier and length are written.
  EXPECT_EQ(BuildPacketBody(body, kPidEndData, 4, nullptr), 0);
  // Four payload bytes plus two for the checksum give the length 6, so the caller's buffer has
  // already changed when 0 comes back.
  EXPECT_EQ(Bytes(body, body + 3), (Bytes{0x08, 0x00, 0x06}));
  // An empty payload still needs a pointer, and gives a 5-byte body.
  EXPECT_EQ(BuildPacketBody(body, kPidData, 0, &byte), 5);
  EXPECT_EQ(Bytes(body, body + 3), (Bytes{0x02, 0x00, 0x02}));
}

TEST(Packet, ChecksumKeepsOnlyTheLowSixteenBits) {
  // 0x02 + 0x01 + 0x2E + 300 * 0xFF = 0x12B05: only 0x2B05 goes on the wire.
  const Bytes payload(300, 0xFF);
  const Bytes body = BuildBody(kPidData, payload);
  uint8_t frame[kFrameBufferSize];
  int length = 0;
  ASSERT_EQ(FramePacket(0, body.data(), BodySize(body.data()), frame, &length), 1);
  EXPECT_EQ(frame[length - 2], 0x2B);
  EXPECT_EQ(frame[length - 1], 0x05);

  uint8_t verified[kBodyBufferSize];
  int bodyLength = 0;
  EXPECT_EQ(VerifyFrame(frame, length, verified, &bodyLength), 1);
  // Identifier, two length bytes and 300 payload bytes; the checksum is left out.
  EXPECT_EQ(bodyLength, 303);
  frame[length - 1] ^= 1;
  EXPECT_EQ(VerifyFrame(frame, length, verified, &bodyLength), 0);
  EXPECT_EQ(bodyLength, 0);
}

// Neither function takes an address to compare with, so a frame from 0x12345678 passes whatever
// module the command went to.
TEST(Packet, AddressOfAReceivedFrameIsNotCompared) {
  const Bytes frame = test::AckFrame(0x12345678, 0x00, {0xAA});
  uint8_t body[kBodyBufferSize];
  int length = 0;
  EXPECT_EQ(VerifyFrame(frame.data(), static_cast<int>(frame.size()), body, &length), 1);
  EXPECT_EQ(ExtractBody(frame.data(), static_cast<int>(frame.size()), body, &length), 1);
}

TEST(Packet, WrongHeaderIsRefusedByBoth) {
  Bytes frame = test::AckFrame(0xFFFFFFFF, 0x00);
  frame[0] = 0xEE;
  uint8_t body[kBodyBufferSize];
  // A nonzero start value shows that the refusal clears the length; it is set again below because
  // the first call has already zeroed it.
  int length = 7;
  EXPECT_EQ(VerifyFrame(frame.data(), static_cast<int>(frame.size()), body, &length), 0);
  EXPECT_EQ(length, 0);
  length = 7;
  EXPECT_EQ(ExtractBody(frame.data(), static_cast<int>(frame.size()), body, &length), 0);
  EXPECT_EQ(length, 0);
}

// The receive limit is tighter than the send limit: a payload of 340 still frames to 351 bytes,
// but verifying stops at 350. A negative length is refused as well.
TEST(Packet, VerifyRefusesFramesLongerThanTheReceiveBuffer) {
  Bytes frame = test::Frame(0, kPidData, Bytes(340, 1));  // 351 bytes
  uint8_t body[kBodyBufferSize + 8];
  int length = 0;
  EXPECT_EQ(VerifyFrame(frame.data(), static_cast<int>(frame.size()), body, &length), 0);
  EXPECT_EQ(VerifyFrame(frame.data(), -1, body, &length), 0);
}

TEST(Packet, ExtractNeverCopiesPastTheBlockOrTheBodyBuffer) {
  // The block read 64 bytes, but the length field claims 0x0100 bytes: refused.
  Bytes block = test::AckFrame(0xFFFFFFFF, 0x00, Bytes(40, 0x11));
  block.resize(64, 0);
  block[7] = 0x01;
  block[8] = 0x00;
  uint8_t body[kBodyBufferSize];
  int length = 0;
  EXPECT_EQ(ExtractBody(block.data(), static_cast<int>(block.size()), body, &length), 0);

  // A length field that fits the block but not the 350-byte body buffer: refused too.
  Bytes big(1024, 0);
  big[0] = 0xEF;
  big[1] = 0x01;
  big[6] = kPidAck;
  big[7] = 0x01;
  big[8] = 0x5E;  // 350: the body would be 351 bytes
  EXPECT_EQ(ExtractBody(big.data(), static_cast<int>(big.size()), body, &length), 0);
  big[8] = 0x5D;  // 349: a body of exactly 350 bytes
  EXPECT_EQ(ExtractBody(big.data(), static_cast<int>(big.size()), body, &length), 1);
  EXPECT_EQ(length, 350);
}

// The length includes the two checksum bytes, so 0 or 1 would mean a payload of -2 or -1 bytes.
TEST(Packet, ExtractRefusesALengthFieldBelowTwo) {
  for (uint8_t length : {0, 1}) {
    Bytes block = test::AckFrame(0xFFFFFFFF, 0x00);
    block.resize(64, 0);
    block[8] = length;
    uint8_t body[kBodyBufferSize];
    int bodyLength = 0;
    EXPECT_EQ(ExtractBody(block.data(), 64, body, &bodyLength), 0) << int{length};
  }
}

TEST(Packet, ExtractIgnoresTheChecksum) {
  Bytes frame = test::AckFrame(0xFFFFFFFF, 0x09, {0x00, 0x05});
  frame.back() ^= 0xFF;
  uint8_t body[kBodyBufferSize];
  int length = 0;
  ASSERT_EQ(ExtractBody(frame.data(), static_cast<int>(frame.size()), body, &length), 1);
  // The length field 5 is the code, two data bytes and the checksum; the body is 3 + 3 = 6 bytes.
  EXPECT_EQ(Bytes(body, body + length), (Bytes{0x07, 0x00, 0x05, 0x09, 0x00, 0x05}));
}

TEST(Packet, LengthHelpers) {
  const uint8_t body[] = {0x02, 0x01, 0x03};
  // The length field is big-endian, 0x0103 = 259; the body size adds the identifier and the
  // field's own two bytes.
  EXPECT_EQ(BodySize(body), 262);
  EXPECT_EQ(LengthField(body), 259);
  EXPECT_EQ(BodySize(nullptr), 0);
  EXPECT_EQ(LengthField(nullptr), 0);
}

// This path skips the body step, so the 341-byte limit of FramePacket does not apply; the caller
// must provide data length + 11 bytes.
TEST(Packet, LargePacketFramesAnyLengthWithItsOwnChecksum) {
  const Bytes data(4096, 0xA5);
  Bytes frame(4096 + kFrameOverhead, 0);
  int length = 0;
  ASSERT_EQ(FrameLargePacket(0xFFFFFFFF, kPidEndData, data.data(), 4096, frame.data(), &length), 1);
  EXPECT_EQ(length, 4107);
  EXPECT_EQ(test::Frame(0xFFFFFFFF, kPidEndData, data), frame);

  uint8_t empty[kFrameOverhead];
  // Null data is accepted when the length is 0, but a null output frame is refused.
  ASSERT_EQ(FrameLargePacket(1, kPidData, nullptr, 0, empty, &length), 1);
  EXPECT_EQ(Bytes(empty, empty + length), test::Frame(1, kPidData, {}));
  EXPECT_EQ(FrameLargePacket(1, kPidData, data.data(), 1, nullptr, &length), 0);
}

}  // namespace
}  // namespace morvex
