// Capture, features, matching and the enrol-and-search scenario of the virtual module.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "matcher.h"
#include "module_peer.h"
#include "module_state.h"
#include "virtual_module.h"

namespace morvex::sim {
namespace {

constexpr int kFingerA = 3;
constexpr int kFingerB = 8;
constexpr uint8_t kGetImage = 0x01;
constexpr uint8_t kGenChar = 0x02;
constexpr uint8_t kMatch = 0x03;
constexpr uint8_t kSearch = 0x04;
constexpr uint8_t kRegModule = 0x05;
constexpr uint8_t kStoreChar = 0x06;
constexpr uint8_t kDelChar = 0x0C;
constexpr uint8_t kWriteReg = 0x0E;
constexpr uint8_t kTemplateNum = 0x1D;
constexpr uint8_t kGenBinImage = 0x1C;

// The one acknowledge a command gets.
Frame Ask(VirtualModule& module, const Bytes& payload) {
  const auto frames = test::SendCommand(module, payload);
  EXPECT_EQ(frames.size(), 1u) << "opcode " << int(payload[0]);
  EXPECT_TRUE(!frames.empty() && frames[0].identifier == 0x07 && frames[0].checksumOk);
  // The checks above do not leave the function, so a missing answer comes back as an empty Frame
  // instead of an access to frames[0].
  return frames.empty() ? Frame() : frames[0];
}

// For commands where only the confirmation code counts. The empty Frame that Ask returns when no
// answer came turns into 0xFF, which no test here expects.
uint8_t Code(VirtualModule& module, const Bytes& payload) {
  const Frame answer = Ask(module, payload);
  return answer.payload.empty() ? 0xFF : answer.payload[0];
}

// Reads a word high byte first and gives -1 if the payload is too short, so a missing field cannot
// pass for a slot or score of 0.
int Word(const Frame& answer, size_t at) {
  return answer.payload.size() < at + 2 ? -1 : answer.payload[at] << 8 | answer.payload[at + 1];
}

// Takes an image and turns it into features in the given buffer, numbered from 1. The image is
// only a stopover: the next capture overwrites it while the buffer keeps its features. A failing
// ASSERT leaves this helper only, and the calling test goes on.
void CaptureInto(VirtualModule& module, int finger, uint8_t buffer) {
  module.SetFinger(finger);
  ASSERT_EQ(Code(module, {kGetImage}), 0x00);
  ASSERT_EQ(Code(module, {kGenChar, buffer}), 0x00);
}

// Searches for the features in buffer 1, so a capture into that buffer has to come first. The
// range starts at slot 0 and counts 0x03E8, which is all 1000 slots.
Frame SearchAll(VirtualModule& module, uint8_t opcode = kSearch) {
  return Ask(module, {opcode, 0x01, 0x00, 0x00, 0x03, 0xE8});
}

// The two captures have to fill buffers 1 and 2 before kRegModule merges them, and the result is
// stored from buffer 1. The slot is a single byte with a fixed high byte of 0, so this reaches
// slots 0 to 255.
void EnrolIntoSlot(VirtualModule& module, int finger, uint8_t slot) {
  CaptureInto(module, finger, 1);
  CaptureInto(module, finger, 2);
  ASSERT_EQ(Code(module, {kRegModule}), 0x00);
  ASSERT_EQ(Code(module, {kStoreChar, 0x01, 0x00, slot}), 0x00);
}

TEST(SimMatching, EnrolSearchCountDeleteScenario) {
  VirtualModule module(42);
  EnrolIntoSlot(module, kFingerA, 3);

  // Buffer 1 still holds the template that was just stored. A new capture replaces it, so the
  // search compares two different placements of the finger and not a template with itself.
  CaptureInto(module, kFingerA, 1);
  const Frame found = SearchAll(module);
  EXPECT_EQ(found.payload[0], 0x00);
  EXPECT_EQ(Word(found, 1), 3);
  // Level 5 is the strictest, so a score above its threshold passes at each level.
  EXPECT_GE(Word(found, 3), MatchThreshold(5)) << "same finger scores high";

  CaptureInto(module, kFingerB, 1);
  const Frame missed = SearchAll(module);
  EXPECT_EQ(missed.payload[0], 0x09);
  EXPECT_EQ(Word(missed, 1), 0);
  EXPECT_EQ(Word(missed, 3), 0);

  const Frame count = Ask(module, {kTemplateNum});
  EXPECT_EQ(count.payload[0], 0x00);
  EXPECT_EQ(Word(count, 1), 1);

  // The first slot is 3 and the count is 1. The search and the count that follow show that the
  // template is really gone.
  EXPECT_EQ(Code(module, {kDelChar, 0x00, 0x03, 0x00, 0x01}), 0x00);
  CaptureInto(module, kFingerA, 1);
  EXPECT_EQ(SearchAll(module).payload[0], 0x09);
  EXPECT_EQ(Word(Ask(module, {kTemplateNum}), 1), 0);
}

TEST(SimMatching, EverySearchOpcodeFindsTheSameSlotWithinItsRange) {
  VirtualModule module(7);
  EnrolIntoSlot(module, kFingerA, 20);
  EnrolIntoSlot(module, kFingerB, 21);
  CaptureInto(module, kFingerB, 2);
  struct Case {
    uint8_t opcode;
    int first, count;
    uint8_t code;
    int id;
  };
  // The first slot and count 0 + 21 cover slots 0 to 20 and just miss 21. For 22 + 0xFFFF a 16-bit
  // sum would wrap round to 21, so the end of the range must not be computed that way. An empty
  // range or a start beyond the library is a plain miss, 0x09, and not an error.
  const Case cases[] = {
      {0x04, 0, 1000, 0x00, 21}, {0x1B, 0, 1000, 0x00, 21},  {0x56, 0, 1000, 0x00, 21},
      {0x04, 21, 1, 0x00, 21},   {0x04, 0, 21, 0x09, 0},     {0x04, 22, 0xFFFF, 0x09, 0},
      {0x04, 0, 0, 0x09, 0},     {0x04, 0xFFFF, 5, 0x09, 0},
  };
  for (const Case& c : cases) {
    const Frame answer = Ask(
        module, {c.opcode, 0x02, static_cast<uint8_t>(c.first >> 8), static_cast<uint8_t>(c.first),
                 static_cast<uint8_t>(c.count >> 8), static_cast<uint8_t>(c.count)});
    EXPECT_EQ(answer.payload[0], c.code) << int(c.opcode) << " " << c.first << "+" << c.count;
    EXPECT_EQ(Word(answer, 1), c.id) << int(c.opcode) << " " << c.first << "+" << c.count;
  }
}

TEST(SimMatching, MatchScoresTheSameFingerHighAndAnotherLow) {
  VirtualModule module(3);
  CaptureInto(module, kFingerA, 1);
  CaptureInto(module, kFingerA, 2);
  const Frame same = Ask(module, {kMatch});
  EXPECT_EQ(same.payload[0], 0x00);
  const int sameScore = Word(same, 1);

  // Only buffer 2 is replaced, so the match is now between finger A in buffer 1 and finger B.
  CaptureInto(module, kFingerB, 2);
  const Frame other = Ask(module, {kMatch});
  EXPECT_EQ(other.payload[0], 0x08);
  // The other finger has to stay below the most lenient threshold, while the same finger has to
  // score more than three times the strictest, which leaves a wide gap between the two.
  EXPECT_LT(Word(other, 1), MatchThreshold(1));
  EXPECT_GT(sameScore, 3 * MatchThreshold(5));
  // The merge reads the same two buffers, still holding different fingers, and has to refuse them.
  EXPECT_EQ(Code(module, {kRegModule}), 0x0A) << "two fingers do not merge";
}

TEST(SimMatching, ThePassMarkRisesWithTheSecurityLevel) {
  VirtualModule module(11);
  CaptureInto(module, kFingerA, 1);
  CaptureInto(module, kFingerB, 2);
  // A probe that shares about a third of its minutiae with finger A, the rest finger B's.
  FeatureSet a, b;
  ASSERT_TRUE(DecodeTemplate(module.state().buffers[0], &a));
  ASSERT_TRUE(DecodeTemplate(module.state().buffers[1], &b));
  // With 40 minutiae, for example, 40 * 0.36 = 14.4 rounds to 14 taken from finger A.
  const size_t shared = static_cast<size_t>(std::lround(a.minutiae.size() * 0.36));
  FeatureSet mixed;
  mixed.minutiae.assign(a.minutiae.begin(), a.minutiae.begin() + shared);
  // Starts at `shared` so that the probe has about as many minutiae as finger A, and stops at the
  // shorter list so that neither is read past its end.
  for (size_t i = shared; i < a.minutiae.size() && i < b.minutiae.size(); ++i)
    mixed.minutiae.push_back(b.minutiae[i]);
  // Writes straight into the module's second buffer, which kMatch compares with finger A in the
  // first.
  EncodeTemplate(mixed, &module.state().buffers[1]);

  std::vector<uint8_t> codes;
  // Nothing but the level changes between the matches, so the point where the codes turn shows the
  // threshold passing the score.
  for (uint8_t level = 1; level <= 5; ++level) {
    ASSERT_EQ(Code(module, {kWriteReg, 5, level}), 0x00);
    codes.push_back(Code(module, {kMatch}));
  }
  // The mixed probe scores between the thresholds of levels 3 and 4. The share of 0.36 is chosen
  // to land there, so a change to the scoring or the thresholds can call for another share.
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x08, 0x08}));
}

TEST(SimMatching, NoImageNoPrintAndBadBufferAreRefusedByGenChar) {
  VirtualModule module;
  EXPECT_EQ(Code(module, {kGenChar, 1}), 0x15) << "nothing captured yet";
  EXPECT_EQ(Code(module, {kGetImage}), 0x02) << "no finger";
  // The failed capture must not count as an image, so the answer is the same as before it.
  EXPECT_EQ(Code(module, {kGenChar, 1}), 0x15);
  module.SetFinger(kFingerA);
  EXPECT_EQ(Code(module, {kGetImage}), 0x00);
  // Buffers 1 to 3 exist, and the numbers on either side are refused even though a good image is
  // waiting.
  EXPECT_EQ(Code(module, {kGenChar, 0}), 0x01);
  EXPECT_EQ(Code(module, {kGenChar, 4}), 0x01);
  // An image that reached the buffer but shows no print: features come from the image.
  module.state().image.assign(kImageBytes, kSensorBackground);
  // The blank picture replaces the pixels of a successful capture, so the code is 0x06 for an
  // image without features and not 0x15 for a missing image.
  EXPECT_EQ(Code(module, {kGenChar, 1}), 0x06);
}

TEST(SimMatching, EveryCaptureIsPlacedAnewButSeedsRepeatExactly) {
  VirtualModule first(5), again(5), other(6);
  // Every module captures the same finger once, so a difference between the images can come only
  // from the seed.
  for (VirtualModule* module : {&first, &again, &other}) {
    module->SetFinger(kFingerA);
    Code(*module, {kGetImage});
  }
  EXPECT_EQ(first.state().image, again.state().image);
  EXPECT_NE(first.state().image, other.state().image);
  // This has to be a copy, because the next capture overwrites the image in the state.
  const Bytes firstCapture = first.state().image;
  Code(first, {kGetImage});
  EXPECT_NE(first.state().image, firstCapture);
}

TEST(SimMatching, ACaptureLooksLikeAFingerprint) {
  VirtualModule module;
  module.SetFinger(kFingerB);
  ASSERT_EQ(Code(module, {kGetImage}), 0x00);
  // A reference, not a copy: after kGenBinImage below it shows the converted pixels.
  const Bytes& image = module.state().image;
  // Along the middle row, ridges and valleys alternate about every 4 or 5 pixels.
  int crossings = 0;
  // Index of the first pixel of the middle row. The loop starts at 1 because each pixel is
  // compared with the one to its left.
  const size_t row = kImageBytes / 2;
  for (size_t x = 1; x < static_cast<size_t>(kImageWidth); ++x)
    crossings += (image[row + x - 1] < 128) != (image[row + x] < 128);
  // A blank image would give 0 crossings, so the lower bound proves that there is a pattern, and
  // the upper bound rejects one that is much too fine.
  EXPECT_GT(crossings, 30);
  EXPECT_LT(crossings, 90);
  ASSERT_EQ(Code(module, {kGenBinImage, 0}), 0x00);
  // The conversion works on the captured image in place and leaves only black and white, with no
  // grey value in between.
  EXPECT_EQ(std::set<uint8_t>(image.begin(), image.end()), (std::set<uint8_t>{0x00, 0xFF}));
  EXPECT_EQ(Code(module, {kGenBinImage, 3}), 0x01);
}

}  // namespace
}  // namespace morvex::sim
