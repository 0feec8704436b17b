// The virtual module's wire time: each byte crosses in its character time on an absolute
// schedule, and an answer crosses only after the command that asked for it.
#include <gtest/gtest.h>

#include "pacing.h"

namespace morvex::sim {
namespace {

constexpr uint32_t kRate = 115200;
constexpr int kBits8N2 = 11;
constexpr int64_t kStart = 5000000000;  // any monotonic origin

// Exact crossing time of `characters` characters at 115200 bit/s, 8N2.
int64_t WireNs(uint64_t characters) {
  return static_cast<int64_t>(characters * kBits8N2 * 1000000000ull / kRate);
}

TEST(WireSchedule, EachByteCrossesInItsCharacterTimeWithoutRoundingAddingUp) {
  WireSchedule wire;
  wire.SetLine(kRate, kBits8N2);
  // One character is 95486.1 ns: rounded per byte, 36864 bytes would be 4 us off.
  const uint64_t count = 36864 + 2 * 288 * 11;
  EXPECT_EQ(wire.Append(count, kStart), kStart + WireNs(count));
  EXPECT_EQ(wire.CrossedAt(0), kStart + WireNs(1));
  EXPECT_EQ(wire.CrossedAt(999), kStart + WireNs(1000));
}

TEST(WireSchedule, ARunQueuedWhileAnotherCrossesFollowsItAndOneAfterAPauseStartsAfresh) {
  WireSchedule wire;
  wire.SetLine(kRate, kBits8N2);
  const int64_t firstEnd = wire.Append(12, kStart);
  // Queued while the first is still on the line: straight after its last byte.
  EXPECT_EQ(wire.Append(12, kStart + WireNs(3)), kStart + WireNs(24));
  EXPECT_EQ(firstEnd, kStart + WireNs(12));
  // Queued once the line has been quiet: from its own start.
  const int64_t later = kStart + WireNs(24) + 1000000;
  EXPECT_EQ(wire.Append(1, later), later + WireNs(1));
}

TEST(WireSchedule, WithoutARateEveryByteCrossesAtOnce) {
  WireSchedule wire;
  EXPECT_EQ(wire.Append(4096, kStart), kStart);
  wire.SetLine(kRate, 0);
  EXPECT_EQ(wire.Append(10, kStart + 7), kStart + 7);
}

TEST(PacedLine, TheAnswerCrossesOnlyAfterTheCommand) {
  PacedLine line;
  line.SetLine(kRate, kBits8N2);
  // The host's 12-byte command was read at once, but reaches the module 12 characters later.
  const Bytes command(12, 0x01);
  line.Receive(command.data(), command.size(), kStart);
  EXPECT_EQ(line.Arrived(kStart + WireNs(12) - 1), 11u);
  const int64_t commandCrossed = kStart + WireNs(12);
  ASSERT_EQ(line.Arrived(commandCrossed), 12u);
  line.TakeArrived(12);
  line.Queue(Bytes(12, 0x5A), commandCrossed);
  EXPECT_EQ(line.Due(kStart), 0u);
  EXPECT_EQ(line.Due(commandCrossed + WireNs(1) - 1), 0u);
  EXPECT_EQ(line.NextDueNs(), commandCrossed + WireNs(1));
  EXPECT_EQ(line.Due(commandCrossed + WireNs(1)), 1u);
  EXPECT_EQ(line.Due(commandCrossed + WireNs(5)), 5u);
  EXPECT_EQ(line.Due(commandCrossed + WireNs(100)), 12u);
}

// What the host wrote in one go reaches the module byte by byte in its wire time; until then
// it is on the way, which is what fills the module's receive buffer.
TEST(PacedLine, TheHostsBytesArriveInTheirWireTimeAndInOrder) {
  PacedLine line;
  line.SetLine(kRate, kBits8N2);
  Bytes frame(139);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = static_cast<uint8_t>(i);
  line.Receive(frame.data(), 100, kStart);
  // The rest, read a little later while the first part still crosses, follows it at once.
  line.Receive(frame.data() + 100, 39, kStart + WireNs(10));
  EXPECT_EQ(line.OnTheWay(), 139u);
  EXPECT_EQ(line.NextArrivalNs(), kStart + WireNs(1));
  ASSERT_EQ(line.Arrived(kStart + WireNs(50)), 50u);
  EXPECT_EQ(line.NextArrived()[49], 49);
  line.TakeArrived(50);
  EXPECT_EQ(line.OnTheWay(), 89u);
  EXPECT_EQ(line.Arrived(kStart + WireNs(139) - 1), 88u);
  ASSERT_EQ(line.Arrived(kStart + WireNs(139)), 89u);
  EXPECT_EQ(Bytes(line.NextArrived(), line.NextArrived() + 89),
            Bytes(frame.begin() + 50, frame.end()));
  line.TakeArrived(89);
  EXPECT_EQ(line.OnTheWay(), 0u);
  EXPECT_EQ(line.NextArrivalNs(), -1);
}

TEST(PacedLine, BytesHandedOutLateAreDueAtOnceAndTheRestKeepTheirTimes) {
  PacedLine line;
  line.SetLine(kRate, kBits8N2);
  Bytes answer(20);
  for (size_t i = 0; i < answer.size(); ++i)
    answer[i] = static_cast<uint8_t>(i);
  line.Queue(answer, kStart);
  // A wake-up 7 characters late takes 7 bytes together; the 8th keeps its own time.
  const int64_t late = kStart + WireNs(7) + 10;
  ASSERT_EQ(line.Due(late), 7u);
  EXPECT_EQ(line.Next()[0], 0);
  line.Take(7);
  EXPECT_EQ(line.Pending(), 13u);
  EXPECT_EQ(line.Next()[0], 7);
  EXPECT_EQ(line.NextDueNs(), kStart + WireNs(8));
  // More of the answer while the rest is still crossing follows it without a gap.
  line.Queue(Bytes(5, 0xEE), late);
  EXPECT_EQ(line.Due(kStart + WireNs(25)), 18u);
  line.Take(18);
  EXPECT_EQ(line.Pending(), 0u);
  EXPECT_EQ(line.NextDueNs(), -1);
}

TEST(PacedLine, UnpacedEverythingIsDueWhenQueued) {
  PacedLine line;
  const Bytes command(12, 0x01);
  line.Receive(command.data(), command.size(), kStart);
  EXPECT_EQ(line.Arrived(kStart), 12u);
  line.Queue(Bytes(300, 1), kStart);
  EXPECT_EQ(line.Due(kStart), 300u);
}

}  // namespace
}  // namespace morvex::sim
