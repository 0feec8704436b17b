// Firmware downloads on the serial link, byte for byte against a scripted peer: the command
// payloads, the go-ahead, the data packets, the settle time, the acknowledges and the
// progress positions.
#include <gtest/gtest.h>

#include <climits>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "firmware_test_data.h"
#include "scripted_link.h"

namespace morvex {
namespace {

using test::Bytes;
using test::Pattern;
using test::ScriptedLink;
using test::WordSwapped;

// Each test queues the peer's answers on a scripted serial link, makes one download call and then
// checks the packets, reads, sleeps and progress positions it left behind. Answers are used in
// order: the first goes to the command, then come any interim acknowledges, and the last belongs
// to the final wait. In sent, entry 0 is the command and the data packets follow, which
// DataPackets and DataBytes rely on. Tests that need a new script per case build their own link
// but share the fixture's platform, so sleeps and positions add up across links.
constexpr unsigned kAddress = 0x0A0B0C0D;
// 514 packets of 128 bytes or 257 of 256, so a full image ends with a full packet at either size.
constexpr int kSerialImage = 65792;
// Accepted, like 0, as the answer to the command, but not as an interim acknowledge.
constexpr uint8_t kGoAhead = 0xF0;
void* const kBar = reinterpret_cast<void*>(0x1234);

// The packet size is fixed when the link is built; 128 bytes is the default here, and a derived
// fixture picks another.
class SerialFirmware : public ::testing::Test {
 protected:
  explicit SerialFirmware(int packetSize = 128) : link(DEVICE_COM, packetSize) {}

  // Data packets sent after the command: identifier and payload length of each.
  std::vector<std::pair<int, size_t>> DataPackets() const {
    std::vector<std::pair<int, size_t>> packets;
    // Starts at 1 to skip the command, so a download that stopped there gives an empty list.
    for (size_t i = 1; i < link.sent.size(); ++i)
      packets.emplace_back(link.sent[i].body[0], link.SentPayload(i).size());
    return packets;
  }
  // Every data byte sent after the command, in order.
  Bytes DataBytes() const {
    Bytes all;
    for (size_t i = 1; i < link.sent.size(); ++i) {
      const Bytes payload = link.SentPayload(i);
      all.insert(all.end(), payload.begin(), payload.end());
    }
    return all;
  }
  // Also checks that each report carried the caller's own progress target, so it suits only
  // downloads given kBar or null.
  std::vector<int> Positions() const {
    std::vector<int> positions;
    for (const auto& [target, position] : platform.progress.positions) {
      EXPECT_EQ(target, kBar);
      positions.push_back(position);
    }
    return positions;
  }

  test::ScopedFakePlatform platform;
  ScriptedLink link;
};

// 256-byte packets make 16 of them 4096 bytes, the distance between interim acknowledges in the
// tests below.
class SerialFirmware256 : public SerialFirmware {
 protected:
  SerialFirmware256() : SerialFirmware(256) {}
};

TEST_F(SerialFirmware, UpdatOnlineSendsMode1AndSwapsTheWordsOfTheCallersCode) {
  struct Case {
    Bytes code;
    Bytes after;
  };
  // With an odd length the last byte has no partner and stays where it is, as 0x55 does.
  const Case cases[] = {
      {{0x11, 0x22, 0x33, 0x44}, {0x22, 0x11, 0x44, 0x33}},
      {{0x11, 0x22, 0x33, 0x44, 0x55}, {0x22, 0x11, 0x44, 0x33, 0x55}},
  };
  for (const Case& c : cases) {
    // A new link per case, so that sent[0] is this case's command and no answer is left over from
    // the case before.
    ScriptedLink fresh(DEVICE_COM, 128);
    fresh.QueueAck(0);
    fresh.QueueAck(0);
    Bytes code = c.code;
    EXPECT_EQ(KelUpdatOnline(fresh.handle(), kAddress, code.data(), static_cast<int>(code.size())),
              0);
    EXPECT_EQ(fresh.SentPayload(0), (Bytes{0x1A, 0x01}));
    EXPECT_EQ(fresh.sent[0].address, kAddress);
    // The swap is done in place: the caller gets the buffer back changed.
    EXPECT_EQ(code, c.after);
  }
}

TEST_F(SerialFirmware, BurnCodeSendsTheWholeImageAsPacketsThenWaitsForTheFinalAcknowledge) {
  link.QueueAck(0);
  link.QueueAck(0);
  Bytes code = Pattern(kSerialImage);
  // Taken before the call, which rewrites code itself.
  const Bytes swapped = WordSwapped(code);

  EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 7, code.data(), kSerialImage), 0);
  EXPECT_EQ(link.SentPayload(0), (Bytes{0x1A, 0x07}));
  // 65792 / 128 = 514 packets, the last of which carries the end identifier although it is full.
  std::vector<std::pair<int, size_t>> expected(513, {PID_DATA, 128});
  expected.emplace_back(PID_END_DATA, 128);
  EXPECT_EQ(DataPackets(), expected);
  EXPECT_EQ(DataBytes(), swapped);
  // One read for the command's answer and one for the final acknowledge; no packet in between is
  // acknowledged.
  ASSERT_EQ(link.receives.size(), 2u);
  for (const auto& receive : link.receives)
    EXPECT_EQ(receive.timeLimitMs, 8000);
  EXPECT_EQ(platform.clock.sleeps(), std::vector<uint32_t>{5000});
  EXPECT_TRUE(platform.progress.positions.empty());
}

// The image on the wire is always 65792 bytes; a short code is followed by zeros, and nothing
// past its end is read (the buffer is exactly codeLength bytes, so a sanitizer sees any read).
TEST_F(SerialFirmware, AShortCodeIsPaddedWithZerosWithoutReadingPastItsEnd) {
  link.QueueAck(0);
  link.QueueAck(0);
  // An odd length, so this also covers an unpaired last byte directly before the padding: 301 code
  // bytes, then 65491 zeros.
  const size_t length = 301;
  auto code = std::make_unique<unsigned char[]>(length);
  const Bytes pattern = Pattern(length);
  std::copy(pattern.begin(), pattern.end(), code.get());

  EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 1, code.get(), static_cast<int>(length)), 0);
  Bytes expected = WordSwapped(pattern);
  expected.resize(kSerialImage, 0);
  EXPECT_EQ(DataBytes(), expected);
}

TEST_F(SerialFirmware, ACodeLongerThanTheImageIsRefusedBeforeAnythingIsSent) {
  Bytes code = Pattern(kSerialImage + 1);
  const Bytes before = code;
  // One byte over the image is enough for the refusal, which comes before the swap, so the buffer
  // is unchanged.
  EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 1, code.data(), kSerialImage + 1), -4);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(code, before);
}

TEST_F(SerialFirmware, ANegativeCodeLengthIsRefusedBeforeAnythingIsSent) {
  Bytes code = Pattern(16);
  // INT_MIN has no positive counterpart, so a check that negates the length would not hold for it.
  for (int length : {-1, -65792, INT_MIN})
    EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 1, code.data(), length), -4) << length;
  EXPECT_EQ(KelUpdatOnline(link.handle(), kAddress, code.data(), -2), -4);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(code, Pattern(16));
}

TEST_F(SerialFirmware, TheCommandAnswerDecidesWhetherTheDataPhaseStarts) {
  struct Case {
    const char* what;
    std::optional<Bytes> answer;
    int status;
    size_t packets;  // sent in all, the command included
  };
  // 515 is the command plus 514 data packets: the 64-byte code is padded to the full image. In the
  // other cases the command is all that goes out, and the status is the refusal code itself, -2
  // for silence or -3 for a reply of the wrong kind.
  const Case cases[] = {
      {"go-ahead 0xF0", test::AckBody(kGoAhead), 0, 515},
      {"refusal 0x1A", test::AckBody(0x1A), 0x1A, 1},
      {"no answer", std::nullopt, -2, 1},
      {"not an acknowledge", test::ReplyBody(PID_DATA, {0}), -3, 1},
  };
  for (const Case& c : cases) {
    ScriptedLink fresh(DEVICE_COM, 128);
    if (c.answer) {
      fresh.QueueReply(*c.answer);
    } else {
      fresh.QueueNoAnswer();
    }
    // Used only in the go-ahead case; the others stop before the final wait and leave it queued.
    fresh.QueueAck(0);
    Bytes code = Pattern(64);
    EXPECT_EQ(KelBurnCode(fresh.handle(), kAddress, 1, code.data(), 64), c.status) << c.what;
    EXPECT_EQ(fresh.sent.size(), c.packets) << c.what;
  }
}

TEST_F(SerialFirmware, BurnCodeReturnsTheFinalAcknowledgeAndFailedSends) {
  link.QueueAck(0);
  link.QueueAck(0xF2);
  Bytes code = Pattern(16);
  EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 1, code.data(), 16), 0xF2);

  ScriptedLink failing(DEVICE_COM, 128);
  failing.QueueAck(0);
  // Send 3 is the third data packet, counting the command as 0. The failed send is recorded too,
  // which makes four, and the final acknowledge is never waited for.
  failing.FailSendAt(3);
  EXPECT_EQ(KelBurnCode(failing.handle(), kAddress, 1, code.data(), 16), -1);
  EXPECT_EQ(failing.sent.size(), 4u);
  EXPECT_EQ(failing.receives.size(), 1u);

  ScriptedLink silent(DEVICE_COM, 128);
  silent.FailSendAt(0);
  EXPECT_EQ(KelBurnCode(silent.handle(), kAddress, 1, code.data(), 16), -1);
  // The buffer is shared by all three calls. The first swapped it and the second swapped it back,
  // so it equals the pattern only if the third left it alone; adding or removing a call above
  // changes what to expect here.
  EXPECT_EQ(code, Pattern(16)) << "swapped only once the command went out";
}

TEST_F(SerialFirmware, NullBuffersAndEmptyDataAreRefusedWithoutSending) {
  // Null data, zero and negative lengths all give -2 on the data downloads, whereas a negative
  // code length gives -4.
  EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 1, nullptr, 16), -2);
  const Bytes data = Pattern(16);
  EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, nullptr, 16, 0, kBar), -2);
  EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, data.data(), 0, 0, kBar), -2);
  EXPECT_EQ(KelDownElfDataX(link.handle(), kAddress, 0, data.data(), -5, 0, kBar), -2);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(platform.progress.positions.empty());
}

TEST_F(SerialFirmware, APacketSizeTheLinkCannotCarryIsRefusedBeforeSending) {
  for (int code : {4, 27}) {
    // Setting either code succeeds; the refusal comes only when a download has to cut packets with
    // it.
    ASSERT_EQ(NolSetPackSize(link.handle(), code), 0);
    const Bytes data = Pattern(600);
    Bytes image = Pattern(600);
    EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, data.data(), 600, 0, kBar), -4);
    EXPECT_EQ(KelBurnCode(link.handle(), kAddress, 1, image.data(), 600), -4);
  }
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(SerialFirmware, DataCommandsCarryTargetLengthAndOptionMostSignificantFirst) {
  // 0x114 is 276 bytes, the length passed below, so the buffer covers what the call may read.
  const Bytes data = Pattern(0x114);
  for (auto [download, opcode] : {std::pair{&KelDownElfData, 0x28}, {&KelDownElfDataX, 0x37}}) {
    ScriptedLink fresh(DEVICE_COM, 128);
    fresh.QueueAck(0);
    fresh.QueueAck(0);
    EXPECT_EQ(download(fresh.handle(), kAddress, 0x08001234, data.data(), 0x0114, 0x1A5, nullptr),
              0);
    // After the opcode come four bytes of target, four of length and one of option. The option
    // 0x1A5 does not fit in one byte, and only its low byte 0xA5 is sent.
    EXPECT_EQ(fresh.SentPayload(0), (Bytes{static_cast<uint8_t>(opcode), 0x08, 0x00, 0x12, 0x34,
                                           0x00, 0x00, 0x01, 0x14, 0xA5}));
  }
}

// Percentages are cut, not rounded: 128 of 300 is 42.67 and gives 42, 256 of 300 is 85.33 and
// gives 85.
TEST_F(SerialFirmware, DataOf300BytesReports42And85ThenFullAfterTheFinalAcknowledge) {
  link.QueueAck(0);
  link.QueueAck(0);
  const Bytes data = Pattern(300);
  EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0x1000, data.data(), 300, 0, kBar), 0);
  EXPECT_EQ(DataPackets(), (std::vector<std::pair<int, size_t>>{
                               {PID_DATA, 128}, {PID_DATA, 128}, {PID_END_DATA, 44}}));
  EXPECT_EQ(DataBytes(), data);
  EXPECT_EQ(Positions(), (std::vector<int>{42, 85, 100}));
  EXPECT_EQ(platform.clock.sleeps(), std::vector<uint32_t>{5000});
  EXPECT_EQ(link.receives.size(), 2u);
}

TEST_F(SerialFirmware, DataWithinOnePacketGoesAsOneEndPacket) {
  link.QueueAck(kGoAhead);
  link.QueueAck(0);
  const Bytes data = Pattern(100);
  EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, data.data(), 100, 0, kBar), 0);
  EXPECT_EQ(DataPackets(), (std::vector<std::pair<int, size_t>>{{PID_END_DATA, 100}}));
  // No position below 100 appears, because the only packet is the end packet and full progress
  // waits for the final acknowledge.
  EXPECT_EQ(Positions(), std::vector<int>{100});
}

TEST_F(SerialFirmware, AnyFinalAcknowledgeShowsFullProgressAndIsReturned) {
  struct Case {
    std::optional<Bytes> finalAnswer;
    int status;
    std::vector<int> positions;
  };
  // 200 bytes are packets of 128 and 72, so 64 percent is reported after the first. Any reply then
  // brings 100, even a refusal or a reply of the wrong kind; only silence leaves the bar at 64.
  const Case cases[] = {
      {test::AckBody(0xF4), 0xF4, {64, 100}},
      {test::ReplyBody(PID_DATA, {0}), -3, {64, 100}},
      {std::nullopt, -2, {64}},
  };
  for (const Case& c : cases) {
    ScriptedLink fresh(DEVICE_COM, 128);
    // The platform outlives the per-case link, so the last case's positions would otherwise be
    // counted again.
    platform.progress.positions.clear();
    fresh.QueueAck(0);
    if (c.finalAnswer) {
      fresh.QueueReply(*c.finalAnswer);
    } else {
      fresh.QueueNoAnswer();
    }
    const Bytes data = Pattern(200);
    EXPECT_EQ(KelDownElfData(fresh.handle(), kAddress, 0, data.data(), 200, 0, kBar), c.status);
    EXPECT_EQ(Positions(), c.positions) << c.status;
  }
}

TEST_F(SerialFirmware, ARefusedDataCommandOrAFailedPacketStopsTheDownload) {
  const Bytes data = Pattern(1000);
  link.QueueAck(0x1A);
  EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, data.data(), 1000, 0, kBar), 0x1A);
  EXPECT_EQ(link.sent.size(), 1u);

  ScriptedLink failing(DEVICE_COM, 128);
  failing.QueueAck(0);
  // The third data packet fails. The two before it reached 12.8 and 25.6 percent, reported as 12
  // and 25.
  failing.FailSendAt(3);
  EXPECT_EQ(KelDownElfData(failing.handle(), kAddress, 0, data.data(), 1000, 0, kBar), -1);
  // Covers both downloads, so it also shows that the refused one reported nothing.
  EXPECT_EQ(Positions(), (std::vector<int>{12, 25})) << "progress stops at the last packet sent";
}

TEST_F(SerialFirmware, NullProgressReportsNothing) {
  link.QueueAck(0);
  link.QueueAck(0);
  const Bytes data = Pattern(1000);
  // The download itself runs to its end and returns 0; only the reports are left out.
  EXPECT_EQ(KelDownElfDataX(link.handle(), kAddress, 0, data.data(), 1000, 0, nullptr), 0);
  EXPECT_TRUE(platform.progress.positions.empty());
}

TEST_F(SerialFirmware256, DataXWaitsForAnAcknowledgeAfterEvery16thPacket) {
  // Four answers: for the command, after packet 16, after packet 32 and the final one. The end
  // packet is the 40th, so no interim wait falls together with the final one.
  link.QueueAck(0);
  link.QueueAck(0);
  link.QueueAck(0);
  link.QueueAck(0);
  const Bytes data = Pattern(10000);  // 39 packets of 256 and an end packet of 16
  EXPECT_EQ(KelDownElfDataX(link.handle(), kAddress, 0, data.data(), 10000, 0, kBar), 0);
  EXPECT_EQ(DataBytes(), data);
  EXPECT_EQ(link.receives.size(), 4u);
  // One report per packet, the last being the 100 after the final acknowledge.
  EXPECT_EQ(Positions().size(), 40u);
  EXPECT_EQ(Positions().back(), 100);
}

TEST_F(SerialFirmware256, AnInterimAcknowledgeOtherThan0EndsDataX) {
  struct Case {
    const char* what;
    std::optional<Bytes> interim;
    int status;
  };
  // 0xF0 starts the data phase when it answers the command, yet here it ends the download and is
  // returned like a refusal.
  const Case cases[] = {
      {"0xF0 is no go-ahead here", test::AckBody(kGoAhead), kGoAhead},
      {"a refusal", test::AckBody(0xF2), 0xF2},
      {"nothing", std::nullopt, -2},
  };
  const Bytes data = Pattern(10000);
  for (const Case& c : cases) {
    ScriptedLink fresh(DEVICE_COM, 256);
    // Answers the command, so the case's own answer meets the first interim wait.
    fresh.QueueAck(0);
    if (c.interim) {
      fresh.QueueReply(*c.interim);
    } else {
      fresh.QueueNoAnswer();
    }
    EXPECT_EQ(KelDownElfDataX(fresh.handle(), kAddress, 0, data.data(), 10000, 0, kBar), c.status)
        << c.what;
    EXPECT_EQ(fresh.sent.size(), 17u) << c.what << ": the command and 16 packets";
  }
  // None of the three reached the settle time, which belongs to a download whose packets have all
  // been sent.
  EXPECT_TRUE(platform.clock.sleeps().empty());
}

TEST_F(SerialFirmware256, DataWaitsForNoInterimAcknowledge) {
  link.QueueAck(0);
  link.QueueAck(0);
  const Bytes data = Pattern(10000);
  EXPECT_EQ(KelDownElfData(link.handle(), kAddress, 0, data.data(), 10000, 0, kBar), 0);
  // The same 40 packets as DataX sends, but only the command's answer and the final acknowledge
  // are read.
  EXPECT_EQ(link.receives.size(), 2u);
}

TEST(ProgressExercise, WalksFrom0To100InStepsOf5WithThePauseAfterEach) {
  test::ScopedFakePlatform platform;
  const uint32_t start = platform.clock.now();
  EXPECT_EQ(KelTestPro(kBar, 10), 0);
  // Position 0 is set once before the walk, which then starts at 0 again, giving 22 positions.
  std::vector<int> expected = {0};
  for (int position = 0; position <= 100; position += 5)
    expected.push_back(position);
  EXPECT_EQ(test::PositionsSeen(platform.progress), expected);
  // 21 steps of 10 ms; the extra position at the start has no pause.
  EXPECT_EQ(platform.clock.now() - start, 210u);
}

TEST(ProgressExercise, NullProgressReturnsAtOnceAndANegativeDelayDoesNotWait) {
  test::ScopedFakePlatform platform;
  const uint32_t start = platform.clock.now();
  // The delay is positive here, so the clock check at the end also shows that a null target skips
  // the waiting.
  EXPECT_EQ(KelTestPro(nullptr, 10), 0);
  EXPECT_TRUE(platform.progress.positions.empty());
  EXPECT_EQ(KelTestPro(kBar, -1), 0);
  // A negative delay drops only the pauses: the full walk of 1 + 21 positions still takes place.
  EXPECT_EQ(platform.progress.positions.size(), 22u);
  EXPECT_EQ(platform.clock.now(), start);
}

}  // namespace
}  // namespace morvex
