// What the operations hand back: 16-bit fields written whenever an answer arrived, byte
// blocks copied only on success, and the bounded copy of the random data.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "scripted_link.h"

namespace morvex {
namespace {

using test::Bytes;
using test::ScriptedLink;

// Each test queues a reply on a scripted COM link, runs one operation against the link's handle,
// and compares the return code and the caller's outputs with the values they held before. Two
// parameterized suites wrap the operations in lambdas with one signature, so number fields and
// byte blocks each go through the same set of replies. The random-data tests stand apart because
// there the amount copied comes from the reply itself.
constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kUntouched = -7;
// Does not occur in any reply data queued here, so a byte with this value was not written.
constexpr uint8_t kSentinel = 0xA5;

// Replies are consumed in the order they are queued, and each test starts with a new link.
class Answers : public ::testing::Test {
 protected:
  test::ScopedFakePlatform platform;
  ScriptedLink link{DEVICE_COM};
};

// ---- 16-bit fields, "always" -------------------------------------------------------------

// Writes the operation's number into *first and, where it has one, its score into *second.
using NumberCall = std::function<int(MorvexHandle, int* first, int* second)>;

struct NumberCase {
  std::string name;
  NumberCall call;
  // False means that the operation has no score, and the tests then expect second to keep its
  // starting value.
  bool hasSecond;
};

// The lambdas fix the buffer number and the search range, as these do not affect how an answer is
// read; those without a score leave their third parameter unnamed.
std::vector<NumberCase> NumberCases() {
  return {
      // KelMatch's only field, the score, is acknowledge bytes 1-2.
      {"Match", [](MorvexHandle h, int* f, int*) { return KelMatch(h, kAddress, f); }, false},
      {"Search",
       [](MorvexHandle h, int* f, int* s) { return KelSearch(h, kAddress, 1, 0, 100, f, s); },
       true},
      {"SearchResBack",
       [](MorvexHandle h, int* f, int* s) {
         return KelSearchResBack(h, kAddress, 2, 0, 100, f, s);
       },
       true},
      {"HighSpeedSearch",
       [](MorvexHandle h, int* f, int* s) {
         return KelHighSpeedSearch(h, kAddress, 3, 0, 100, f, s);
       },
       true},
      {"AutoSearch",
       [](MorvexHandle h, int* f, int* s) { return KelAutoSearch(h, kAddress, 1, 0, 100, f, s); },
       true},
      {"Enroll", [](MorvexHandle h, int* f, int*) { return KelEnroll(h, kAddress, f); }, false},
      {"Identify", [](MorvexHandle h, int* f, int*) { return KelIdentify(h, kAddress, f); }, false},
      {"TemplateNum", [](MorvexHandle h, int* f, int*) { return KelTemplateNum(h, kAddress, f); },
       false},
  };
}

class NumberFields : public Answers, public ::testing::WithParamInterface<NumberCase> {
 protected:
  // The outputs are not reset between runs, so a second Run in one test still sees what the first
  // one wrote.
  int Run() { return GetParam().call(link.handle(), &first, &second); }
  int first = kUntouched;
  int second = kUntouched;
};

TEST_P(NumberFields, AreReadHighByteFirstEvenFromARefusal) {
  link.QueueAck(0x09, {0xFE, 0x02, 0x03, 0x04});
  EXPECT_EQ(Run(), 9);
  // The high byte is above 0x7F on purpose: the result must be 65026, not a negative number from
  // sign extension.
  EXPECT_EQ(first, 0xFE02);
  EXPECT_EQ(second, GetParam().hasSecond ? 0x0304 : kUntouched);
}

TEST_P(NumberFields, AreWrittenFromAnAnswerOfTheWrongKind) {
  // The first payload byte stands where an acknowledge has its code; the numbers follow as 00 05
  // and 00 06. The kind gives -3, yet both are still delivered.
  link.QueueReply(test::ReplyBody(PID_DATA, {0x00, 0x00, 0x05, 0x00, 0x06}));
  EXPECT_EQ(Run(), -3);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, GetParam().hasSecond ? 6 : kUntouched);
}

TEST_P(NumberFields, ASuccessTooShortForTheFieldsIsADamagedAnswer) {
  // Two bytes for each number. A success must carry all of them, so with two numbers the lengths 0
  // to 3 are damaged and 4 is the first accepted.
  const size_t needed = GetParam().hasSecond ? 4 : 2;
  for (size_t length = 0; length < needed; ++length) {
    SCOPED_TRACE(length);
    link.QueueAck(0x00, Bytes(length, 0x11));
    EXPECT_EQ(Run(), -2);
    EXPECT_EQ(first, kUntouched);
    EXPECT_EQ(second, kUntouched);
  }
  link.QueueAck(0x00, Bytes(needed, 0x11));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(first, 0x1111);
  EXPECT_EQ(second, GetParam().hasSecond ? 0x1111 : kUntouched);
}

TEST_P(NumberFields, ReadAsZeroWhereAShortRefusalEnds) {
  // No data follows the code. A refusal need not carry the fields, so they become 0 here, whereas
  // the same short reply with code 0 would give -2 and leave them alone.
  link.QueueAck(0x01);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, GetParam().hasSecond ? 0 : kUntouched);
}

TEST_P(NumberFields, StayUntouchedWithoutAnAnswer) {
  link.QueueNoAnswer();
  EXPECT_EQ(Run(), -2);
  // A failed send gives -1 and a missing answer -2, so a caller can tell whether the command went
  // out.
  link.FailSendAt(1);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(first, kUntouched);
  EXPECT_EQ(second, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Operations, NumberFields, ::testing::ValuesIn(NumberCases()),
                         [](const ::testing::TestParamInfo<NumberCase>& info) {
                           return info.param.name;
                         });

TEST_F(Answers, SearchRefusedWithNineStillReportsTheTemplateAndScore) {
  int found = kUntouched;
  int score = kUntouched;
  link.QueueAck(0x09, {0x00, 0x05, 0x00, 0x00});
  EXPECT_EQ(KelSearch(link.handle(), kAddress, 1, 0, 100, &found, &score), 9);
  // A caller must go by the return code and not by the number: 5 is reported although the search
  // was refused.
  EXPECT_EQ(found, 5);
  EXPECT_EQ(score, 0);
}

TEST_F(Answers, AutoSearchRefusedWithNineStillReportsTheTemplateAndScore) {
  int found = kUntouched;
  int score = kUntouched;
  link.QueueAck(0x09, {0x00, 0x07, 0x00, 0x00});
  EXPECT_EQ(KelAutoSearch(link.handle(), kAddress, 1, 0, 100, &found, &score), 9);
  EXPECT_EQ(found, 7);
  EXPECT_EQ(score, 0);
}

TEST_F(Answers, ANullScoreIsSkipped) {
  int found = kUntouched;
  link.QueueAck(0x00, {0x00, 0x07, 0x00, 0x64});
  EXPECT_EQ(KelAutoSearch(link.handle(), kAddress, 1, 0, 100, &found, nullptr), 0);
  EXPECT_EQ(found, 7);
  link.QueueAck(0x00, {0x00, 0x03, 0x00, 0x64});
  EXPECT_EQ(KelSearch(link.handle(), kAddress, 1, 0, 100, &found, nullptr), 0);
  EXPECT_EQ(found, 3);
  link.QueueAck(0x08, {0x00, 0x20});
  // With its only output null the match still returns the module's code, and the score 0x20 is
  // dropped.
  EXPECT_EQ(KelMatch(link.handle(), kAddress, nullptr), 8);
}

// ---- byte blocks, "when 0" ---------------------------------------------------------------

struct BlockCase {
  // The byte count is what the caller's buffer must hold, and also the least data a success has to
  // carry.
  std::string name;
  std::function<int(MorvexHandle, unsigned char*)> call;
  int bytes;
};

std::vector<BlockCase> BlockCases() {
  return {
      {"ReadParTable",
       [](MorvexHandle h, unsigned char* b) { return KelReadParTable(h, kAddress, b); }, 16},
      {"GetMark", [](MorvexHandle h, unsigned char* b) { return KelGetMark(h, kAddress, b); }, 32},
      {"ReadInfo", [](MorvexHandle h, unsigned char* b) { return KelReadInfo(h, kAddress, 2, b); },
       32},
      {"ReadIndexTable",
       [](MorvexHandle h, unsigned char* b) { return KelReadIndexTable(h, kAddress, 0, b); }, 32},
      {"SelfTest", [](MorvexHandle h, unsigned char* b) { return KelSelfTest(h, kAddress, b); }, 3},
  };
}

class BlockFields : public Answers, public ::testing::WithParamInterface<BlockCase> {
 protected:
  // Runs for every test, since each gets a new fixture object.
  BlockFields() { std::fill(std::begin(buffer), std::end(buffer), kSentinel); }
  int Run() { return GetParam().call(link.handle(), buffer); }
  // More bytes than any block, so an over-long copy would show.
  static Bytes Answer() {
    // 40 is more than the largest block of 32 and less than the 64-byte buffer, so a copy that
    // runs on lands in the buffer where it can be seen. The values 0x10 to 0x37 never equal the
    // sentinel.
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(0x10 + i);
    return data;
  }
  unsigned char buffer[64];
};

TEST_P(BlockFields, SuccessCopiesExactlyTheBlockInOrder) {
  link.QueueAck(0x00, Answer());
  EXPECT_EQ(Run(), 0);
  const int n = GetParam().bytes;
  const Bytes answer = Answer();
  EXPECT_EQ(Bytes(buffer, buffer + n), Bytes(answer.begin(), answer.begin() + n));
  // The first byte after the block shows that the surplus of the answer was not copied.
  EXPECT_EQ(buffer[n], kSentinel);
}

TEST_P(BlockFields, ARefusalOrAWrongKindCopiesNothing) {
  link.QueueAck(0x1C, Answer());
  EXPECT_EQ(Run(), 0x1C);
  // The leading 0 would mean success in an acknowledge, so only the packet kind can cause the
  // refusal.
  Bytes payload = {0x00};
  const Bytes data = Answer();
  payload.insert(payload.end(), data.begin(), data.end());
  link.QueueReply(test::ReplyBody(PID_DATA, payload));
  EXPECT_EQ(Run(), -3);
  for (unsigned char b : buffer)
    ASSERT_EQ(b, kSentinel);
}

TEST_P(BlockFields, ASuccessTooShortForTheBlockIsADamagedAnswer) {
  const int n = GetParam().bytes;
  const Bytes answer = Answer();
  // For the 3-byte self test these are 0, 1 and 2; for a 32-byte block 0, 1 and 31. The last is
  // the closest miss.
  for (int length : {0, 1, n - 1}) {
    SCOPED_TRACE(length);
    link.QueueAck(0x00, Bytes(answer.begin(), answer.begin() + length));
    EXPECT_EQ(Run(), -2);
    // Nothing may be copied from a short answer, not even the bytes that did arrive.
    for (unsigned char b : buffer)
      ASSERT_EQ(b, kSentinel);
  }
  link.QueueAck(0x00, Bytes(answer.begin(), answer.begin() + n));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Bytes(buffer, buffer + n), Bytes(answer.begin(), answer.begin() + n));
}

INSTANTIATE_TEST_SUITE_P(Operations, BlockFields, ::testing::ValuesIn(BlockCases()),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                           return info.param.name;
                         });

// ---- random data: the length field decides, the reply body bounds it --------------------

class RandomData : public Answers {
 protected:
  RandomData() { std::fill(std::begin(buffer), std::end(buffer), kSentinel); }
  // Counts up to the first sentinel, which is exact only while the reply data does not contain
  // 0xA5. The size test stops it at the end of a full buffer.
  int CountCopied() const {
    int n = 0;
    while (n < static_cast<int>(sizeof buffer) && buffer[n] != kSentinel)
      ++n;
    return n;
  }
  // Larger than the 346 bytes that one reply can deliver, so the bound can be measured without
  // leaving the buffer.
  unsigned char buffer[400];
};

TEST_F(RandomData, LengthFieldSevenCopiesFourBytes) {
  link.QueueAck(0x00, {0x11, 0x22, 0x33, 0x44});  // length field 2 + 1 + 4 = 7
  EXPECT_EQ(KelGetRandomData(link.handle(), kAddress, buffer), 0);
  // The length field counts two checksum bytes and the code besides the data, so 7 - 3 = 4 bytes
  // are copied.
  EXPECT_EQ(CountCopied(), 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(RandomData, LengthFieldThreeCopiesNothing) {
  link.QueueAck(0x00);
  EXPECT_EQ(KelGetRandomData(link.handle(), kAddress, buffer), 0);
  EXPECT_EQ(CountCopied(), 0);
  // A length field below 3 has no room for a code: a malformed answer, and nothing copied.
  link.QueueReply({0x07, 0x00, 0x01, 0x00});
  EXPECT_EQ(KelGetRandomData(link.handle(), kAddress, buffer), -2);
  EXPECT_EQ(CountCopied(), 0);
}

TEST_F(RandomData, ARefusalCopiesNothing) {
  link.QueueAck(0x01, {0x11, 0x22});
  EXPECT_EQ(KelGetRandomData(link.handle(), kAddress, buffer), 1);
  EXPECT_EQ(CountCopied(), 0);
}

TEST_F(RandomData, AClaimBeyondTheReplyBodyIsCutAtThreeHundredFortySix) {
  // A whole 350-byte reply body whose length field claims 0xFFFF.
  Bytes body = {0x07, 0xFF, 0xFF, 0x00};
  // Kind, length and code take the first 4 bytes, which leaves 346 for data. The length field
  // alone would ask for 65535 - 3 = 65532.
  body.resize(350, 0x5C);
  link.QueueReply(body);
  EXPECT_EQ(KelGetRandomData(link.handle(), kAddress, buffer), 0);
  EXPECT_EQ(CountCopied(), 346);
  // The last byte that fits is also copied, so the cut is not one short.
  EXPECT_EQ(buffer[345], 0x5C);
}

}  // namespace
}  // namespace morvex
