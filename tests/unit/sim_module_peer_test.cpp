// The module peer: a virtual module on the fake serial port, with answer latency, line
// pacing, purges and the module's inter-byte time-out.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "module_peer.h"
#include "virtual_module.h"

namespace morvex::test {
namespace {

// Drives a virtual module through its serial peer and checks when each byte of an answer becomes
// available. One test goes through the fake port and its clock; the others call the peer directly,
// with the time as an argument, so nothing has to wait. There WriteAll hands over a whole frame at
// one instant, and TakeDue or a purge at a later time shows which answer bytes were due by then.
const sim::Bytes kEchoFrame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                               0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
// The last two bytes are the sum from the identifier on: 0x07 + 0x00 + 0x03 + 0x00 = 0x0A.
const sim::Bytes kOkAck = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A};

void WriteAll(ModulePeer& peer, const sim::Bytes& bytes, uint32_t nowMs) {
  for (uint8_t byte : bytes)
    peer.OnHostByte(byte, nowMs);
}

// Takes every byte due at `nowMs`.
sim::Bytes TakeDue(ModulePeer& peer, uint32_t nowMs) {
  sim::Bytes taken;
  uint8_t byte = 0;
  uint32_t next = 0;
  while (peer.TakeByte(nowMs, &byte, &next))
    taken.push_back(byte);
  return taken;
}

TEST(SimModulePeer, AnswersThroughTheFakePortAfterTheLatency) {
  ScopedFakePlatform platform;
  sim::VirtualModule module;
  ModulePeer peer(&module);
  peer.SetLatencyMs(40);
  platform.serial.Attach(1, &peer);
  const os::OsHandle port = platform.serial.Open(1);
  os::SerialTimeouts timeouts;
  timeouts.readTotalMultiplierMs = 100;
  platform.serial.SetTimeouts(port, timeouts);
  uint32_t count = 0;
  for (uint8_t byte : kEchoFrame)
    ASSERT_TRUE(platform.serial.Write(port, byte, &count));
  const uint32_t sent = platform.clock.now();
  sim::Bytes answer;
  // A read can succeed with a count of 0, so there are more tries than the 12 bytes need; the
  // bound ends the loop if no answer comes.
  for (int i = 0; i < 20 && answer.size() < kOkAck.size(); ++i) {
    uint8_t byte = 0;
    ASSERT_TRUE(platform.serial.Read(port, &byte, &count));
    if (count == 1) answer.push_back(byte);
  }
  EXPECT_EQ(answer, kOkAck);
  EXPECT_EQ(platform.clock.now() - sent, 40u);
}

TEST(SimModulePeer, PacingSpreadsTheAnswerOverTheLine) {
  sim::VirtualModule module;
  ModulePeer peer(&module);
  peer.SetPacing(1000);  // a byte per millisecond
  WriteAll(peer, kEchoFrame, 500);
  uint8_t byte = 0;
  uint32_t next = 0;
  EXPECT_FALSE(peer.TakeByte(500, &byte, &next));
  EXPECT_EQ(next, 501u);
  // The bytes fall due at 501, 502 and so on to 512: five by 505, six more by 511, the twelfth at
  // 512.
  EXPECT_EQ(TakeDue(peer, 505).size(), 5u);
  EXPECT_EQ(TakeDue(peer, 511).size(), 6u);
  EXPECT_EQ(TakeDue(peer, 512).size(), 1u);
  EXPECT_FALSE(peer.TakeByte(600, &byte, &next));
  EXPECT_EQ(next, UINT32_MAX);
}

TEST(SimModulePeer, PurgeDropsOnlyBytesAlreadyDue) {
  sim::VirtualModule module;
  ModulePeer peer(&module);
  peer.SetLatencyMs(10);
  WriteAll(peer, kEchoFrame, 100);
  peer.OnPurge(105);
  // The answer is due at 100 + 10 = 110, so a purge at 105 finds nothing to drop.
  EXPECT_EQ(peer.pendingBytes(), kOkAck.size());
  peer.OnPurge(110);
  EXPECT_EQ(peer.pendingBytes(), 0u);
}

TEST(SimModulePeer, AQuietLineMakesTheModuleDropAHalfFrame) {
  // Nine bytes announce a frame of four more; the next frame's first bytes would complete it.
  const sim::Bytes halfFrame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x04};
  struct Case {
    uint32_t pauseMs;
    uint8_t code;
  };
  // After 500 ms the half frame is gone and the echo command is answered with 0x00. After 50 ms
  // the bytes EF 01 FF FF complete it: the sum 0x01 + 0x04 + 0xEF + 0x01 = 0xF5 does not match FF
  // FF, hence code 0x01, and the 8 bytes left over start no frame.
  for (const Case& c : {Case{500, 0x00}, Case{50, 0x01}}) {
    sim::VirtualModule module;
    ModulePeer peer(&module);
    WriteAll(peer, halfFrame, 1000);
    WriteAll(peer, kEchoFrame, 1000 + c.pauseMs);
    const auto frames = SplitFrames(TakeDue(peer, 2000));
    ASSERT_EQ(frames.size(), 1u) << c.pauseMs;
    EXPECT_EQ(frames[0].payload, sim::Bytes{c.code}) << c.pauseMs;
  }
}

}  // namespace
}  // namespace morvex::test
