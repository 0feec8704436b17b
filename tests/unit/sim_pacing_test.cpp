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
  // The host's 12-byte command was read at once, but has crossed only 12 characters later.
  const int64_t commandCrossed = line.HostBytes(12, kStart);
  EXPECT_EQ(commandCrossed, kStart + WireNs(12));
  line.Queue(Bytes(12, 0x5A), commandCrossed);
  EXPECT_EQ(line.Due(kStart), 0u);
  EXPECT_EQ(line.Due(commandCrossed + WireNs(1) - 1), 0u);
  EXPECT_EQ(line.NextDueNs(), commandCrossed + WireNs(1));
  EXPECT_EQ(line.Due(commandCrossed + WireNs(1)), 1u);
  EXPECT_EQ(line.Due(commandCrossed + WireNs(5)), 5u);
  EXPECT_EQ(line.Due(commandCrossed + WireNs(100)), 12u);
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
  const int64_t crossed = line.HostBytes(12, kStart);
  EXPECT_EQ(crossed, kStart);
  line.Queue(Bytes(300, 1), crossed);
  EXPECT_EQ(line.Due(kStart), 300u);
}

}  // namespace
}  // namespace morvex::sim
