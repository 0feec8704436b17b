// Procedures the virtual module runs on its own: enrol, identify, automatic enrolment with
// its intermediate answers, automatic search.
#include <gtest/gtest.h>

#include <algorithm>

#include "module_peer.h"
#include "module_state.h"
#include "virtual_module.h"

namespace morvex::sim {
namespace {

constexpr int kFingerA = 5;
constexpr int kFingerB = 6;
constexpr uint8_t kEnroll = 0x10;
constexpr uint8_t kIdentify = 0x11;
constexpr uint8_t kAutoLogin = 0x54;
constexpr uint8_t kAutoLoginStabLight = 0x57;
constexpr uint8_t kAutoSearch = 0x55;

// Reduces each answer to its first payload byte, the confirmation code, so that a whole exchange
// compares as one short list. An empty payload is recorded as 0xFF, because payload[0] must not be
// read from it, and no expected list holds that value.
std::vector<uint8_t> Codes(const std::vector<Frame>& frames) {
  std::vector<uint8_t> codes;
  for (const Frame& f : frames) {
    EXPECT_EQ(f.identifier, 0x07);
    codes.push_back(f.payload.empty() ? 0xFF : f.payload[0]);
  }
  return codes;
}

// Reads two payload bytes as a word, high byte first: {0x00, 0x00, 0x07} read at 1 gives 7. A
// payload that is too short gives -1, which no 16-bit word can equal, so a cut-off answer fails
// the comparison.
int Word(const Frame& answer, size_t at) {
  return answer.payload.size() < at + 2 ? -1 : answer.payload[at] << 8 | answer.payload[at + 1];
}

// Sets the used flags only and writes no templates, which is enough to leave no free slot without
// enrolling a finger for each one.
void FillLibrary(VirtualModule& module) {
  std::fill(module.state().slotUsed.begin(), module.state().slotUsed.end(), true);
}

TEST(SimAuto, AutoLoginAnswersAfterEachCaptureThenWithItsResult) {
  struct Case {
    const char* what;
    uint8_t opcode;
    int finger;
    uint8_t captures;
    int slot;
    bool full;
    std::vector<uint8_t> codes;
    int storedSlot;  // -1: nothing stored
  };
  // The rows asking for 0, 2 and 9 captures expect the same list: 0x20 and 0x21 for the captures,
  // then the result 0x00. Slot 0xFFFF asks for the first free slot. In the refused rows the error
  // code is the only answer.
  const Case cases[] = {
      {"two captures", kAutoLogin, kFingerA, 2, 5, false, {0x20, 0x21, 0x00}, 5},
      {"stable light", kAutoLoginStabLight, kFingerA, 2, 5, false, {0x20, 0x21, 0x00}, 5},
      {"0 means two", kAutoLogin, kFingerA, 0, 5, false, {0x20, 0x21, 0x00}, 5},
      {"never more than three", kAutoLogin, kFingerA, 9, 5, false, {0x20, 0x21, 0x00}, 5},
      {"one capture", kAutoLogin, kFingerA, 1, 5, false, {0x20, 0x00}, 5},
      {"first free slot", kAutoLogin, kFingerA, 2, 0xFFFF, false, {0x20, 0x21, 0x00}, 0},
      {"no finger", kAutoLogin, 0, 2, 5, false, {0x02}, -1},
      {"slot out of range", kAutoLogin, kFingerA, 2, 1000, false, {0x0B}, -1},
      {"library full", kAutoLogin, kFingerA, 2, 0xFFFF, true, {0x1F}, -1},
  };
  for (const Case& c : cases) {
    // Each row needs a fresh module: the "first free slot" row expects slot 0, and the refused
    // rows expect slot 5 to be empty after earlier rows have stored there.
    VirtualModule module(21);
    module.SetFinger(c.finger);
    if (c.full) FillLibrary(module);
    // The slot travels high byte first, so 1000 goes out as 0x03, 0xE8.
    const auto frames = test::SendCommand(
        module, {c.opcode, 0x00, c.captures, static_cast<uint8_t>(c.slot >> 8),
                 static_cast<uint8_t>(c.slot), 0x00});
    EXPECT_EQ(Codes(frames), c.codes) << c.what;
    if (c.storedSlot >= 0) {
      EXPECT_TRUE(module.state().slotUsed[static_cast<size_t>(c.storedSlot)]) << c.what;
      // Only the last answer is checked for the slot number, which follows its confirmation code.
      EXPECT_EQ(Word(frames.back(), 1), c.storedSlot) << c.what;
    } else if (!c.full) {
      // The full library is left out because FillLibrary has already marked slot 5 as used.
      EXPECT_EQ(module.state().slotUsed[5], false) << c.what;
    }
  }
}

TEST(SimAuto, AutoLoginStoresATemplateThatIdentifiesTheFinger) {
  VirtualModule module(4);
  module.SetFinger(kFingerA);
  test::SendCommand(module, {kAutoLogin, 0x00, 0x02, 0x00, 0x07, 0x00});
  const auto found = test::SendCommand(module, {kIdentify});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].payload[0], 0x00);
  EXPECT_EQ(Word(found[0], 1), 7);
}

// The block link hands out nothing by itself, so the three answers have to be fetched by reads.
// The loop reads four times for three answers; a surplus frame in the fourth read would lengthen
// the list and fail the comparison.
TEST(SimAuto, OnTheBlockLinkEachAcknowledgeIsOneRead) {
  VirtualModule module;
  module.SetFinger(kFingerA);
  const Bytes frame = EncodeFrame(kBroadcastAddress, 0x01, Bytes{kAutoLogin, 0, 2, 0, 1, 0});
  module.OnBlockWrite(frame.data(), frame.size());
  std::vector<Frame> frames;
  for (int read = 0; read < 4; ++read) {
    const Bytes block = module.OnBlockRead(64);
    for (const Frame& f : test::SplitFrames(block))
      frames.push_back(f);
  }
  EXPECT_EQ(Codes(frames), (std::vector<uint8_t>{0x20, 0x21, 0x00}));
}

TEST(SimAuto, EnrollStoresInTheFirstFreeSlotAndIdentifyFindsIt) {
  VirtualModule module(8);
  module.SetFinger(kFingerA);
  auto first = test::SendCommand(module, {kEnroll});
  ASSERT_EQ(first.size(), 1u);
  // The code is followed by the slot as a word: slot 0 here, slot 1 for the second finger.
  EXPECT_EQ(first[0].payload, (Bytes{0x00, 0x00, 0x00}));
  module.SetFinger(kFingerB);
  auto second = test::SendCommand(module, {kEnroll});
  EXPECT_EQ(second[0].payload, (Bytes{0x00, 0x00, 0x01}));

  // Finger B is still on the sensor and both fingers are enrolled, so the answer has to name slot
  // 1 and not the first used slot. The score is the word after the slot.
  const auto b = test::SendCommand(module, {kIdentify});
  EXPECT_EQ(b[0].payload[0], 0x00);
  EXPECT_EQ(Word(b[0], 1), 1);
  EXPECT_GE(Word(b[0], 3), 200);

  // Finger 25 was never enrolled. A miss keeps the full answer length, with slot and score zero.
  module.SetFinger(kFingerA + 20);
  EXPECT_EQ(test::SendCommand(module, {kIdentify})[0].payload, (Bytes{0x09, 0, 0, 0, 0}));
  module.SetFinger(0);
  EXPECT_EQ(test::SendCommand(module, {kIdentify})[0].payload[0], 0x02);
  EXPECT_EQ(test::SendCommand(module, {kEnroll})[0].payload[0], 0x02);
  // There is still no finger on the sensor, yet the expected code is 0x1F and not 0x02: a full
  // library is reported ahead of a missing finger.
  FillLibrary(module);
  EXPECT_EQ(test::SendCommand(module, {kEnroll})[0].payload[0], 0x1F);
}

TEST(SimAuto, AutoSearchCapturesAndSearchesItsRange) {
  VirtualModule module(13);
  module.SetFinger(kFingerB);
  test::SendCommand(module, {kAutoLogin, 0x00, 0x02, 0x00, 0x2A, 0x00});  // slot 42
  struct Case {
    uint8_t buffer;
    int first, count;
    int finger;
    uint8_t code;
    int id;
  };
  // Slot 42 is the last one in the range 40 + 3 and lies just before the range that starts at 43.
  // Buffers 0 and 3 are accepted, and buffer 4 is refused with 0x01.
  const Case cases[] = {
      {0, 0, 1000, kFingerB, 0x00, 42}, {3, 40, 3, kFingerB, 0x00, 42},
      {1, 43, 100, kFingerB, 0x09, 0},  {1, 0, 1000, kFingerA, 0x09, 0},
      {1, 0, 1000, 0, 0x02, 0},         {4, 0, 1000, kFingerB, 0x01, 0},
  };
  for (const Case& c : cases) {
    module.SetFinger(c.finger);
    const auto frames = test::SendCommand(
        module, {kAutoSearch, c.buffer, static_cast<uint8_t>(c.first >> 8),
                 static_cast<uint8_t>(c.first), static_cast<uint8_t>(c.count >> 8),
                 static_cast<uint8_t>(c.count)});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload[0], c.code) << int(c.buffer) << " " << c.first;
    // Word gives -1 for a short payload, so expecting 0 in the failing rows also requires that
    // those answers still carry the slot bytes.
    EXPECT_EQ(Word(frames[0], 1), c.id) << int(c.buffer) << " " << c.first;
    if (c.code == 0x00) {
      EXPECT_GE(Word(frames[0], 3), 200);
    }
  }
}

}  // namespace
}  // namespace morvex::sim
