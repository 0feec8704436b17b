#include "protocol/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvex {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Packet, GetImageFramesToTheKnownTwelveBytes) {
  uint8_t body[kBodyBufferSize] = {};
  const uint8_t opcode = 0x01;
  ASSERT_EQ(BuildPacketBody(body, kPidCommand, 1, &opcode), 6);
  EXPECT_EQ(Bytes(body, body + 4), (Bytes{0x01, 0x00, 0x03, 0x01}));
  uint8_t frame[kFrameBufferSize];
  int length = 0;
  ASSERT_EQ(FramePacket(0xFFFFFFFF, body, BodySize(body), frame, &length), 1);
  EXPECT_EQ(Bytes(frame, frame + length),
            (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05}));
}

}  // namespace
}  // namespace morvex
