// The virtual module's lines: frame hunting, address filtering, bad frames, the USB block
// links, and every planned fault.
#include <gtest/gtest.h>

#include "frame_codec.h"
#include "module_peer.h"
#include "module_state.h"
#include "virtual_module.h"

namespace morvex::sim {
namespace {

using test::SendCommand;
using test::SplitFrames;

constexpr uint8_t kEcho = 0x53;
constexpr uint8_t kTemplateNum = 0x1D;
constexpr uint8_t kStoreChar = 0x06;
constexpr uint8_t kUpChar = 0x08;
// Header EF 01, the broadcast address, identifier 01, length 3, the opcode and the checksum. The
// length counts the payload and the two checksum bytes. The checksum adds everything from the
// identifier to the payload: 01 + 00 + 03 + 53 = 57.
const Bytes kEchoFrame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
// The same layout with identifier 07 and confirmation code 00, so the checksum is 07 + 00 + 03 +
// 00 = 0A. Many tests below compare against these exact bytes.
const Bytes kOkAck = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0A};

Bytes Feed(VirtualModule& module, const Bytes& bytes) {
  return module.OnSerialBytes(bytes.data(), bytes.size());
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(SimLink, EchoIsAnsweredWithTheKnownAcknowledge) {
  VirtualModule module;
  EXPECT_EQ(Feed(module, kEchoFrame), kOkAck);
}

TEST(SimLink, AFrameSplitAnywhereIsAnsweredOnItsLastByte) {
  VirtualModule module;
  // The bound leaves out the last byte, which is sent separately because it alone may bring the
  // answer.
  for (size_t i = 0; i + 1 < kEchoFrame.size(); ++i)
    EXPECT_TRUE(module.OnSerialBytes(&kEchoFrame[i], 1).empty()) << "byte " << i;
  EXPECT_EQ(module.OnSerialBytes(&kEchoFrame.back(), 1), kOkAck);
}

TEST(SimLink, StrayBytesBeforeAndBetweenFramesAreSkipped) {
  VirtualModule module;
  // A lone header byte, a header byte right before the real one, an impossible length field.
  const Bytes bogusHeader = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00};
  // The first frame follows directly on a stray 0xEF, so a byte that fails to continue a header
  // must itself be tried as the start of one. The bogus header announces length 0, less than its
  // own checksum needs, and must not swallow the frame behind it.
  const Bytes stream =
      Join({{0x00, 0xEF, 0x13, 0xEF}, kEchoFrame, {0x42}, bogusHeader, kEchoFrame});
  EXPECT_EQ(Feed(module, stream), Join({kOkAck, kOkAck}));
}

TEST(SimLink, ACommandWithABadChecksumIsAnsweredReceiveError) {
  VirtualModule module;
  Bytes frame = kEchoFrame;
  // Turns the checksum 57 into 58. The command is not run but still answered, with code 01 and
  // therefore checksum 07 + 03 + 01 = 0B.
  ++frame.back();
  EXPECT_EQ(Feed(module, frame),
            (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x01, 0x00, 0x0B}));
  EXPECT_EQ(module.state().checksumErrors, 1);
}

TEST(SimLink, ShortParametersAndUnknownOpcodesAreRefused) {
  VirtualModule module;
  struct Case {
    Bytes payload;
    uint8_t code;
  };
  // A known opcode with too few parameters answers 0x01, and an opcode the module does not know
  // answers 0x19.
  const Case cases[] = {
      {{kStoreChar, 0x01}, 0x01},  // buffer but no slot
      {{0x13, 0x00, 0x00}, 0x01},  // half a password
      {{0x77}, 0x19},
      {{0x62}, 0x19},
      {{0x28, 0x00, 0x00, 0x00, 0x00}, 0x01},  // a firmware download without its length
  };
  for (const Case& c : cases) {
    const auto frames = SendCommand(module, c.payload);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, Bytes{c.code}) << int(c.payload[0]);
  }
}

TEST(SimLink, AnswersOnlyItsOwnAddressAndTheBroadcastAddress) {
  VirtualModule module;
  module.SetAddress(0x12345678);
  struct Case {
    uint32_t to;
    bool answered;
  };
  // The third address differs from the module's own only in the last digit, and address 0 has no
  // special meaning.
  const Case cases[] = {{0x12345678, true}, {0xFFFFFFFF, true}, {0x12345679, false}, {0, false}};
  for (const Case& c : cases) {
    const auto frames = SendCommand(module, {kEcho}, c.to);
    ASSERT_EQ(frames.size(), c.answered ? 1u : 0u) << std::hex << c.to;
    if (c.answered) {
      EXPECT_EQ(frames[0].address, 0x12345678u) << "answers from its own address";
    }
  }
  // The two frames for other addresses are counted but not run, so both counters end at 2.
  EXPECT_EQ(module.state().foreignFrames, 2);
  EXPECT_EQ(module.state().commandsRun, 2);
}

TEST(SimLink, ANewChipAddressHoldsAfterTheAnswerFromTheOldOne) {
  VirtualModule module;
  module.SetAddress(0x11111111);
  // The host is still listening for the old address, so this answer has to carry it. From the next
  // command on, the old address gets silence and only the new one is answered.
  const auto set = SendCommand(module, {0x15, 0x22, 0x22, 0x22, 0x22}, 0x11111111);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].address, 0x11111111u);
  EXPECT_EQ(set[0].payload, Bytes{0x00});
  EXPECT_TRUE(SendCommand(module, {kEcho}, 0x11111111).empty());
  ASSERT_EQ(SendCommand(module, {kEcho}, 0x22222222).size(), 1u);
  EXPECT_EQ(module.address(), 0x22222222u);
}

TEST(SimLink, AQuietLineDropsAPartialFrame) {
  VirtualModule module;
  // Seven bytes end just before the length field. Without the idle call, the EF 01 of the next
  // frame would be taken as a length of 0xEF01 and the module would keep waiting for the rest.
  EXPECT_TRUE(Feed(module, Bytes(kEchoFrame.begin(), kEchoFrame.begin() + 7)).empty());
  module.OnLineIdle();
  EXPECT_EQ(Feed(module, kEchoFrame), kOkAck);
}

TEST(SimLink, BlockLinkReadsOneAnswerFramePerRead) {
  VirtualModule module;
  module.OnBlockWrite(kEchoFrame.data(), kEchoFrame.size());
  EXPECT_EQ(module.OnBlockRead(64), kOkAck);
  // The first read took the only answer, so a second read finds nothing.
  EXPECT_TRUE(module.OnBlockRead(64).empty());
  EXPECT_EQ(module.OnProbe(), (Bytes{0x55, 0x33}));
}

TEST(SimLink, BlockLinkDropsAnswersTheHostNeverRead) {
  VirtualModule module;
  const Bytes templateNum = EncodeFrame(kBroadcastAddress, 0x01, Bytes{kTemplateNum});
  // The answer to this command is left unread on purpose. The echo that follows must discard it,
  // or the first read would return the template count and the host would be one answer behind.
  module.OnBlockWrite(templateNum.data(), templateNum.size());
  module.OnBlockWrite(kEchoFrame.data(), kEchoFrame.size());
  EXPECT_EQ(module.OnBlockRead(64), kOkAck);
  EXPECT_TRUE(module.OnBlockRead(64).empty());
}

// ---- Faults ---------------------------------------------------------------------------------

Bytes EchoWith(const FaultPlan& plan) {
  VirtualModule module;
  module.SetFault(plan);
  return Feed(module, kEchoFrame);
}

TEST(SimFaults, EachFaultChangesTheAnswerAsPlanned) {
  struct Case {
    Fault fault;
    Bytes answer;
  };
  // The bad checksum is one too high, 0B for 0A. The wrong identifier has a checksum that fits it,
  // 02 + 03 = 05, so only the identifier gives it away. The garbage ends in 0xEF right before the
  // real header. Half of the 12-byte acknowledge is 6 bytes, and the refusal sums to 07 + 03 + 1B
  // = 25.
  const Case cases[] = {
      {Fault::kNone, kOkAck},
      {Fault::kNoAnswer, {}},
      {Fault::kBadChecksum,
       {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0B}},
      {Fault::kWrongIdentifier,
       {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x03, 0x00, 0x00, 0x05}},
      {Fault::kGarbageBeforeFrame, Join({{0x55, 0xEF, 0x00, 0xAA, 0xEF}, kOkAck})},
      {Fault::kStopMidFrame, Bytes(kOkAck.begin(), kOkAck.begin() + 6)},
      {Fault::kRefuse, {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x1B, 0x00, 0x25}},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    plan.fault = c.fault;
    // Set for every row, but it shows only in the answer of the kRefuse row.
    plan.refusalCode = 0x1B;
    EXPECT_EQ(EchoWith(plan), c.answer) << static_cast<int>(c.fault);
  }
}

TEST(SimFaults, TheFaultHitsAsManyAnswersAsPlannedAfterTheSkippedOnes) {
  VirtualModule module;
  FaultPlan plan;
  plan.fault = Fault::kBadChecksum;
  plan.skip = 1;
  plan.answers = 2;
  module.SetFault(plan);
  std::vector<bool> good;
  for (int i = 0; i < 5; ++i) {
    const auto frames = SplitFrames(Feed(module, kEchoFrame));
    good.push_back(frames.size() == 1 && frames[0].checksumOk);
  }
  // Answer 1 is skipped, answers 2 and 3 are damaged, and then the plan is used up.
  EXPECT_EQ(good, (std::vector<bool>{true, false, false, true, true}));
}

TEST(SimFaults, EachFaultIsCountedOnceForEveryAnswerItTakes) {
  // Two of these faults keep the command from running and the third spoils a finished answer. In
  // each case one command may use up only one of the three planned answers, or the good ones would
  // return too early.
  for (Fault fault : {Fault::kRefuse, Fault::kNoAnswer, Fault::kBadChecksum}) {
    VirtualModule module;
    FaultPlan plan;
    plan.fault = fault;
    plan.answers = 3;
    module.SetFault(plan);
    std::vector<bool> good;
    for (int i = 0; i < 5; ++i) {
      const auto frames = SplitFrames(Feed(module, kEchoFrame));
      // The payload is compared as well, because a refusal is a well-formed frame with a correct
      // checksum and would otherwise pass as good.
      good.push_back(frames.size() == 1 && frames[0].checksumOk && frames[0].payload == Bytes{0});
    }
    EXPECT_EQ(good, (std::vector<bool>{false, false, false, true, true}))
        << static_cast<int>(fault);
  }
}

TEST(SimFaults, ARotationFaultsEveryNthCommandWithTheNextFaultInTurn) {
  VirtualModule module;
  FaultPlan plan;
  // Every second command is hit, so 14 commands meet 7 faults: the six kinds in turn and then the
  // first one again.
  plan.rotateEvery = 2;
  plan.refusalCode = 0x1B;
  module.SetFault(plan);
  std::vector<Bytes> answers;
  for (int i = 0; i < 14; ++i)
    answers.push_back(Feed(module, kEchoFrame));
  const Bytes refusal = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x1B, 0x00, 0x25};
  const std::vector<Bytes> faulted = {
      {},  // no answer
      {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x00, 0x00, 0x0B},
      {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x03, 0x00, 0x00, 0x05},
      Join({{0x55, 0xEF, 0x00, 0xAA, 0xEF}, kOkAck}),
      Bytes(kOkAck.begin(), kOkAck.begin() + 6),
      refusal,
      {},  // and round again
  };
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    // Even indexes are the untouched commands. Odd ones map to the list by halving, so index 1
    // takes entry 0 and index 13 takes entry 6.
    EXPECT_EQ(answers[i], i % 2 == 0 ? kOkAck : faulted[i / 2]);
  }
}

TEST(SimFaults, NoAnswerAndRefusalKeepTheCommandFromRunning) {
  for (Fault fault : {Fault::kNoAnswer, Fault::kRefuse}) {
    VirtualModule module;
    FaultPlan plan;
    plan.fault = fault;
    plan.answers = 1;
    module.SetFault(plan);
    // The first store meets the fault and must leave slot 7 empty. The plan covers one answer, so
    // the same command sent again goes through, which shows that the fault alone held it back.
    SendCommand(module, {kStoreChar, 0x01, 0x00, 0x07});
    EXPECT_FALSE(module.state().slotUsed[7]) << static_cast<int>(fault);
    SendCommand(module, {kStoreChar, 0x01, 0x00, 0x07});
    EXPECT_TRUE(module.state().slotUsed[7]) << static_cast<int>(fault);
  }
}

TEST(SimFaults, FaultsReachDataPacketsToo) {
  VirtualModule module;
  FaultPlan plan;
  plan.fault = Fault::kRefuse;
  plan.refusalCode = 0x01;
  plan.skip = 2;  // the acknowledge and the first data packet pass
  plan.answers = 1;
  module.SetFault(plan);
  const auto frames = SendCommand(module, {kUpChar, 0x01});
  // The refusal takes the place of the second data packet. The number of frames stays the same and
  // the end packet still arrives, unlike a stop in mid-frame.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[1].identifier, 0x02);
  EXPECT_EQ(frames[2].identifier, 0x07);
  EXPECT_EQ(frames[2].payload, Bytes{0x01});
  EXPECT_EQ(frames[4].identifier, 0x08);
}

TEST(SimFaults, AStopInMidFrameEndsTheWholeAnswer) {
  VirtualModule module;
  FaultPlan plan;
  plan.fault = Fault::kStopMidFrame;
  // Lets the acknowledge pass, so that the stop falls on the first data packet.
  plan.skip = 1;
  module.SetFault(plan);
  const Bytes frame = EncodeFrame(kBroadcastAddress, 0x01, Bytes{kUpChar, 0x01});
  const Bytes out = Feed(module, frame);
  // The acknowledge (12 bytes), then half of the first 128-byte data packet and nothing more.
  EXPECT_EQ(out.size(), 12u + (128u + 11u) / 2);
}

TEST(SimFaults, OnTheBlockLinkTheAcknowledgeFrameIsDamaged) {
  VirtualModule module;
  FaultPlan plan;
  plan.fault = Fault::kGarbageBeforeFrame;
  module.SetFault(plan);
  module.OnBlockWrite(kEchoFrame.data(), kEchoFrame.size());
  const Bytes block = module.OnBlockRead(64);
  // Guards the iterator arithmetic below. The five garbage bytes arrive in the same read as the
  // acknowledge, in front of it.
  ASSERT_GT(block.size(), 5u);
  EXPECT_EQ(Bytes(block.begin() + 5, block.end()), kOkAck);
}

}  // namespace
}  // namespace morvex::sim
