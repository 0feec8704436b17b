// The automatic enrolment reads up to three acknowledges: a code of 32 or more announces
// another, the third is final. The automatic search is one command with one answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "scripted_link.h"

namespace morvex {
namespace {

using test::ScriptedLink;

constexpr unsigned kAddress = 0xFFFFFFFF;

using Enrol = int(MORVEX_CALL*)(MorvexHandle, unsigned, int, int, int, int);

// An answer: an acknowledge code, kNone for no answer in time, kData for a data packet.
constexpr int kNone = -100;
// Both markers are negative, so they can't be mistaken for an acknowledge code, which is one byte
// from 0 to 255.
constexpr int kData = -101;

// One run of an enrolment: what the link answers, the status the call must return and how many
// receives it may ask for. The status is the last acknowledge code read, -2 when an answer doesn't
// come, or -3 when a packet is no acknowledge.
struct EnrolCase {
  std::string name;
  std::vector<int> answers;  // queued in order; more than are read shows a read too many
  int status;
  size_t reads;
};

// The cases sit on both sides of the limit: 31 ends the call after one read, while 32 leads to a
// second, whose 5 becomes the status. With 0x20, 0x21, 0x22 the third code is returned although it
// is above 31, and the 0x00 behind it stays unread.
std::vector<EnrolCase> EnrolCases() {
  return {
      {"DoneAtOnce", {0x00, 0x00}, 0, 1},
      {"OneIntermediateThenDone", {0x20, 0x00, 0x00}, 0, 2},
      {"ThirdIsFinalWhateverItIs", {0x20, 0x21, 0x22, 0x00}, 0x22, 3},
      {"SecondNeverComes", {0x20, kNone}, -2, 2},
      {"ThirdNeverComes", {0x20, 0x20, kNone}, -2, 3},
      {"FirstNeverComes", {kNone}, -2, 1},
      {"ThirtyOneIsFinal", {31, 0x00}, 31, 1},
      {"ThirtyTwoGoesOn", {32, 5, 0x00}, 5, 2},
      {"RefusalAfterAnIntermediate", {0x20, 0x0A, 0x00}, 0x0A, 2},
      {"NotAnAcknowledge", {kData, 0x00}, -3, 1},
      {"NotAnAcknowledgeAfterAnIntermediate", {0x20, kData, 0x00}, -3, 2},
      {"HighestCodeGoesOn", {0xFF, 0xFF, 0xFF, 0x00}, 0xFF, 3},
  };
}

struct EnrolParam {
  const char* operation;
  Enrol enrol;
  EnrolCase c;
};

// Both enrolments must treat answers alike, so each of the 12 cases is run with both, which makes
// 24 tests.
std::vector<EnrolParam> EnrolParams() {
  std::vector<EnrolParam> params;
  for (const EnrolCase& c : EnrolCases()) {
    params.push_back({"AutoLogin", KelAutoLogin, c});
    params.push_back({"AutoLoginStabLight", KelAutoLoginStabLight, c});
  }
  return params;
}

class AutoEnrol : public ::testing::TestWithParam<EnrolParam> {
 protected:
  test::ScopedFakePlatform platform;
  ScriptedLink link{DEVICE_COM};
};

TEST_P(AutoEnrol, ReadsUpToThreeAcknowledgesForOneCommand) {
  const EnrolCase& c = GetParam().c;
  for (int answer : c.answers) {
    if (answer == kNone) {
      link.QueueNoAnswer();
    } else if (answer == kData) {
      // The packet is well formed and differs from an acknowledge in its identifier, so -3 can't
      // come from a damaged body.
      link.QueueReply(test::ReplyBody(PID_DATA, {0x00}));
    } else {
      link.QueueAck(static_cast<uint8_t>(answer));
    }
  }
  EXPECT_EQ(GetParam().enrol(link.handle(), kAddress, 1, 2, 0x0103, 4), c.status);
  EXPECT_EQ(link.sent.size(), 1u);
  // The scripted link records a receive even when its queue is empty, so this also catches a read
  // beyond the queued answers.
  ASSERT_EQ(link.receives.size(), c.reads);
  for (const ScriptedLink::Receive& r : link.receives) {
    EXPECT_EQ(r.readSize, 64);
    EXPECT_EQ(r.timeLimitMs, 160000);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, AutoEnrol, ::testing::ValuesIn(EnrolParams()),
                         [](const ::testing::TestParamInfo<EnrolParam>& info) {
                           return std::string(info.param.operation) + "_" + info.param.c.name;
                         });

class AutoEnrolSend : public ::testing::Test {
 protected:
  test::ScopedFakePlatform platform;
  ScriptedLink link{DEVICE_COM};
};

// The acknowledge is queued although it must stay unread: a call that went on to read after the
// failed send would find a success there, and the receive would be recorded.
TEST_F(AutoEnrolSend, AFailedSendReadsNothing) {
  link.FailSendAt(0);
  link.QueueAck(0x00);
  EXPECT_EQ(KelAutoLogin(link.handle(), kAddress, 1, 2, 3, 4), -1);
  EXPECT_TRUE(link.receives.empty());
}

TEST_F(AutoEnrolSend, BothEnrolmentsSendOnlyTheirOwnOpcode) {
  link.QueueAck(0x00);
  link.QueueAck(0x00);
  EXPECT_EQ(KelAutoLogin(link.handle(), kAddress, 1, 2, 0x0103, 4), 0);
  EXPECT_EQ(KelAutoLoginStabLight(link.handle(), kAddress, 1, 2, 0x0103, 4), 0);
  ASSERT_EQ(link.sent.size(), 2u);
  // The fourth argument, 0x0103, takes two bytes with the high one first; its unequal halves would
  // show a swap. The other arguments take one byte each, and the two payloads differ in the opcode
  // alone.
  EXPECT_EQ(link.SentPayload(0), (test::Bytes{0x54, 0x01, 0x02, 0x01, 0x03, 0x04}));
  EXPECT_EQ(link.SentPayload(1), (test::Bytes{0x57, 0x01, 0x02, 0x01, 0x03, 0x04}));
}

TEST_F(AutoEnrolSend, AutoSearchReadsOneLongAnswer) {
  // The start value -7 matches neither expected result, so the checks below prove that both
  // outputs were written.
  int found = -7;
  int score = -7;
  // The outputs are filled even though the code is not 0: 00 07 gives found 7 and 00 00 gives
  // score 0. The second answer would give 1 and 0x50, so a further read would show in the results.
  link.QueueAck(0x09, {0x00, 0x07, 0x00, 0x00});
  link.QueueAck(0x00, {0x00, 0x01, 0x00, 0x50});
  EXPECT_EQ(KelAutoSearch(link.handle(), kAddress, 1, 0, 100, &found, &score), 9);
  EXPECT_EQ(found, 7);
  EXPECT_EQ(score, 0);
  ASSERT_EQ(link.receives.size(), 1u);
  EXPECT_EQ(link.receives[0].readSize, 512);
  EXPECT_EQ(link.receives[0].timeLimitMs, 8000);
}

}  // namespace
}  // namespace morvex
