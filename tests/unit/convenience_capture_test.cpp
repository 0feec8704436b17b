// The convenience capture calls on a scripted mass-storage link and the fake clock: the
// command sequences, the polling wait for a finger with its 100 ms pauses, cancelling it from
// "another thread" (the clock's sleep stands in for the time another thread acts in), and
// the statuses passed through.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "scripted_link.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

using test::Bytes;
using test::ScriptedLink;

// Queues the module's answers in the order the calls will ask for them, runs a capture or template
// call, and compares the opcodes sent, the pauses taken and the data returned. Time is simulated:
// the clock records each sleep and moves its own counter, so waits cost nothing and can be checked
// exactly. The same clock can raise the cancel flag in a chosen sleep, which makes a cancellation
// from elsewhere repeatable. Because answers are used up in order, adding or removing a command in
// a sequence shifts the ones behind it.
constexpr uint32_t kAnyModule = 0xFFFFFFFF;
constexpr uint8_t kUpImage = 0x0A;
constexpr uint8_t kUpChar = 0x08;
constexpr uint8_t kGenChar = 0x02;
constexpr uint8_t kRegModule = 0x05;
constexpr uint8_t kOpenLed = 0x50;
constexpr uint8_t kCloseLed = 0x51;
constexpr uint8_t kGetImageFree = 0x52;

// A clock whose sleeps take no time and that can call Daru_Cancel during sleep number
// `cancelDuringSleep` (from 1), as a second thread would while the caller waits.
class CancellingClock final : public os::Clock {
 public:
  uint32_t TickMs() override { return now_; }
  void SleepMs(uint32_t ms) override {
    // Moves the tick count along with the sleep, so code that measures elapsed time sees the pause
    // as real.
    now_ += ms;
    sleeps.push_back(ms);
    // The sleep is recorded first, so the count starts at 1 and the default of 0 never matches,
    // which leaves cancelling off.
    if (static_cast<int>(sleeps.size()) == cancelDuringSleep) Daru_Cancel(0);
  }
  int cancelDuringSleep = 0;
  std::vector<uint32_t> sleeps;

 private:
  uint32_t now_ = 1000;
};

class DaruCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    // Must come after the fake platform is constructed, which it is because members exist before
    // SetUp runs. The platform is declared before the clock and so outlives it.
    os::Current().clock = &clock_;  // the fake platform puts its own back afterwards
  }
  void TearDown() override { ResetSettings(); }

  // The opcode of every command sent, in order.
  std::vector<uint8_t> Opcodes() const {
    std::vector<uint8_t> opcodes;
    // Uses at(0), so a command with an empty payload throws and fails the test instead of reading
    // past the end.
    for (size_t i = 0; i < link_.sent.size(); ++i)
      opcodes.push_back(link_.SentPayload(i).at(0));
    return opcodes;
  }
  void ExpectEveryAddressIsAnyModule() const {
    for (const auto& sent : link_.sent)
      EXPECT_EQ(sent.address, kAnyModule);
  }
  void QueueNoFinger(int times) {
    // Status 2 is the answer that keeps the wait going: the call pauses 100 ms and asks again.
    for (int i = 0; i < times; ++i)
      link_.QueueAck(2);
  }

  test::ScopedFakePlatform platform_;
  CancellingClock clock_;
  ScriptedLink link_{DEVICE_UDISK};
  Bytes image_ = Bytes(73728, 0x5A);
};

TEST_F(DaruCalls, CapturePollsEvery100MsUntilAFingerThenUploads) {
  link_.QueueAck(0);  // light on
  QueueNoFinger(3);
  link_.QueueAck(0);  // finger
  link_.QueueBlockRead(image_);
  link_.QueueAck(0);  // light off
  Bytes got(73728, 0);
  int length = 0;
  EXPECT_EQ(Daru_Capture(link_.handle(), got.data(), &length), 0);
  // Three no-finger answers and one finger make four polls but three pauses, since a pause follows
  // a no-finger answer and not the successful one.
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{kOpenLed, kGetImageFree, kGetImageFree, kGetImageFree,
                                             kGetImageFree, kUpImage, kCloseLed}));
  EXPECT_EQ(clock_.sleeps, (std::vector<uint32_t>{100, 100, 100}));
  EXPECT_EQ(length, 73728);
  EXPECT_EQ(got, image_);
  ExpectEveryAddressIsAnyModule();
}

TEST_F(DaruCalls, CancelDuringTheWaitReturns3AtTheNextNoFingerAndLeavesTheLightOn) {
  // Poll 1, sleep 1, poll 2, sleep 2 with the cancel, then poll 3: its no-finger answer is where
  // the flag is noticed, so three of the five queued answers are used.
  clock_.cancelDuringSleep = 2;
  link_.QueueAck(0);
  QueueNoFinger(5);
  Bytes got(73728, 0);
  int length = -1;
  EXPECT_EQ(Daru_Capture(link_.handle(), got.data(), &length), 3);
  EXPECT_EQ(Opcodes(),
            (std::vector<uint8_t>{kOpenLed, kGetImageFree, kGetImageFree, kGetImageFree}));
  EXPECT_TRUE(link_.blockCalls.empty()) << "nothing is uploaded";
  // The starting value of -1 is still there, so a cancelled capture does not touch the caller's
  // length.
  EXPECT_EQ(length, -1);
  EXPECT_EQ(Settings().cancel, 1) << "the flag stays set until the next wait";
}

TEST_F(DaruCalls, CancelIsOnlySeenAfterANoFingerAnswer) {
  // The flag is set in the first pause but the next poll already finds a finger, so the capture
  // finishes with 0 and not 3.
  clock_.cancelDuringSleep = 1;
  link_.QueueAck(0);
  QueueNoFinger(1);
  link_.QueueAck(0);  // the finger came before the cancel was looked at
  link_.QueueBlockRead(image_);
  link_.QueueAck(0);
  Bytes got(73728, 0);
  int length = 0;
  EXPECT_EQ(Daru_Capture(link_.handle(), got.data(), &length), 0);
  EXPECT_EQ(Opcodes().back(), kCloseLed);
}

TEST_F(DaruCalls, CancelBeforeTheCallIsWiped) {
  Daru_Cancel(0);
  link_.QueueAck(0);
  // One no-finger answer is needed here, as that is the point where a leftover flag would end the
  // wait with 3.
  QueueNoFinger(1);
  link_.QueueAck(0);
  link_.QueueBlockRead(image_);
  link_.QueueAck(0);
  Bytes got(73728, 0);
  int length = 0;
  EXPECT_EQ(Daru_Capture(link_.handle(), got.data(), &length), 0);
  EXPECT_EQ(Opcodes(),
            (std::vector<uint8_t>{kOpenLed, kGetImageFree, kGetImageFree, kUpImage, kCloseLed}));
}

TEST_F(DaruCalls, CaptureWithoutAnswersStillTriesTheUploadAndReturnsItsStatus) {
  link_.QueueNoAnswer();           // light on
  link_.QueueNoAnswer();           // the capture: -2 ends the wait
  // Neither the unanswered light command nor the -2 from the capture becomes the result; the
  // upload's 0x21 does. The light-off command that follows has no answer queued and does not
  // change it either.
  link_.QueueBlockRead({}, 0x21);  // the upload fails with the link's own value
  Bytes got(73728, 0);
  int length = 0;
  EXPECT_EQ(Daru_Capture(link_.handle(), got.data(), &length), 0x21);
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{kOpenLed, kGetImageFree, kUpImage, kCloseLed}));
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(DaruCalls, CaptureWithANullBufferOrLengthSendsNothing) {
  Bytes got(73728, 0);
  int length = 0;
  // Both pointers are checked before the light command, so a refused call leaves the module
  // untouched.
  EXPECT_EQ(Daru_Capture(link_.handle(), got.data(), nullptr), -1);
  EXPECT_EQ(Daru_Capture(link_.handle(), nullptr, &length), -1);
  EXPECT_TRUE(link_.sent.empty());
}

TEST_F(DaruCalls, GenCharCapturesTwiceASecondApartMergesAndUploadsBuffer1) {
  for (int capture = 0; capture < 2; ++capture) {
    link_.QueueAck(0);  // light on
    QueueNoFinger(1);
    link_.QueueAck(0);  // finger
    link_.QueueAck(0);  // features
    link_.QueueAck(0);  // light off
  }
  link_.QueueAck(0);  // merge
  const Bytes templ(512, 0xC3);
  link_.QueueBlockRead(templ);
  Bytes got(512, 0);
  int length = 0;
  EXPECT_EQ(Daru_GenChar(link_.handle(), got.data(), &length), 0);
  const std::vector<uint8_t> wanted = {kOpenLed,  kGetImageFree, kGetImageFree, kGenChar,
                                       kCloseLed, kOpenLed,      kGetImageFree, kGetImageFree,
                                       kGenChar,  kCloseLed,     kRegModule,    kUpChar};
  EXPECT_EQ(Opcodes(), wanted);
  // Positions 3 and 8 are the two feature extractions in the sequence above; the captures must go
  // to different buffers, 1 and 2, before the merge at position 10.
  EXPECT_EQ(link_.SentPayload(3), (Bytes{kGenChar, 1}));
  EXPECT_EQ(link_.SentPayload(8), (Bytes{kGenChar, 2}));
  EXPECT_EQ(link_.SentPayload(11), (Bytes{kUpChar, 1}));
  // The 1000 falls between the two captures; each 100 belongs to the single no-finger answer in
  // its own wait.
  EXPECT_EQ(clock_.sleeps, (std::vector<uint32_t>{100, 1000, 100}));
  EXPECT_EQ(length, 512);
  EXPECT_EQ(got, templ);
  ExpectEveryAddressIsAnyModule();
}

TEST_F(DaruCalls, GenCharStopsAtTheFirstRefusal) {
  struct Case {
    const char* name;
    uint8_t firstFeatures, secondFeatures, merge;
    int status;
    size_t commands;  // sent before stopping
  };
  // The last column adds up the steps: a capture takes four commands (light on, poll, features,
  // light off), so a stop after the first gives 4, after the second 8, and after the merge 9.
  const Case cases[] = {
      {"first features", 6, 0, 0, 6, 4},
      {"second features", 0, 7, 0, 7, 8},
      {"merge", 0, 0, 10, 10, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLink link(DEVICE_UDISK);
    // The clock is shared by the cases in this loop, so sleeps from an earlier case would
    // otherwise spoil the check for no pause.
    clock_.sleeps.clear();
    // Queues both captures and the merge whatever the case, so stopping early is the call's own
    // decision and not caused by missing answers.
    for (uint8_t features : {c.firstFeatures, c.secondFeatures}) {
      link.QueueAck(0);
      link.QueueAck(0);
      link.QueueAck(features);
      link.QueueAck(0);
    }
    link.QueueAck(c.merge);
    Bytes got(512, 0);
    int length = -1;
    EXPECT_EQ(Daru_GenChar(link.handle(), got.data(), &length), c.status);
    ASSERT_EQ(link.sent.size(), c.commands);
    // Status 10 marks the merge case, whose last command is the merge; in the other two the light
    // is still switched off after the refusal.
    EXPECT_EQ(link.SentPayload(link.sent.size() - 1).at(0), c.status == 10 ? kRegModule : kCloseLed)
        << "the light goes off after each feature extraction";
    EXPECT_TRUE(link.blockCalls.empty()) << "nothing is uploaded";
    EXPECT_EQ(length, -1);
    if (c.status == 6) {
      EXPECT_TRUE(clock_.sleeps.empty()) << "no pause after a refusal";
    }
  }
}

TEST_F(DaruCalls, GenCharWithANullTemplateBufferRunsEverythingThenGivesMinus4) {
  for (int capture = 0; capture < 2; ++capture) {
    link_.QueueAck(0);
    link_.QueueAck(0);
    link_.QueueAck(0);
    link_.QueueAck(0);
  }
  link_.QueueAck(0);
  int length = 0;
  // Unlike Daru_Capture, the buffer is not checked at the start: nine commands run first and the
  // -4 comes from the upload step. A caller passing null still waits for two fingers.
  EXPECT_EQ(Daru_GenChar(link_.handle(), nullptr, &length), -4);
  EXPECT_EQ(Opcodes().back(), kRegModule) << "the upload refuses before sending";
}

TEST_F(DaruCalls, GenCharCancelledInTheSecondWait) {
  clock_.cancelDuringSleep = 3;  // 100 (first wait), 1000, then 100 in the second wait
  link_.QueueAck(0);
  QueueNoFinger(1);
  link_.QueueAck(0);
  link_.QueueAck(0);
  link_.QueueAck(0);
  link_.QueueAck(0);
  // The first of these leads to sleep 3, where the cancel is set; the second makes the call return
  // 3, and the third is left over.
  QueueNoFinger(3);
  Bytes got(512, 0);
  int length = 0;
  EXPECT_EQ(Daru_GenChar(link_.handle(), got.data(), &length), 3);
  // The last command is a poll, so a cancel in the second wait also skips the light-off, the merge
  // and the upload.
  EXPECT_EQ(Opcodes().back(), kGetImageFree);
  EXPECT_EQ(clock_.sleeps, (std::vector<uint32_t>{100, 1000, 100}));
}

}  // namespace
}  // namespace morvex
