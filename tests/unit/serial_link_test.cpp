// The serial link's packets on the fake clock: finding the header in the byte stream, the two
// time limits, the 350-byte bound, purging before a send, and Kel_SB byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "link/serial_link.h"
#include "module_peer.h"
#include "protocol/exchange.h"
#include "protocol/packet.h"
#include "scripted_peer.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

using test::AckBody;
using test::AckFrame;
using test::Bytes;

constexpr uint32_t kAddress = 0xFFFFFFFF;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Head(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

Bytes Tail(const Bytes& bytes, size_t from) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.end());
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find("\r\n"));
}

// A module that answers nothing more and vanishes (unplugged) at a given time.
class VanishingPeer final : public test::SerialPeer {
 public:
  VanishingPeer(test::FakeSerialPorts* ports, Bytes bytes, uint32_t goneAtMs)
      : ports_(ports), goneAtMs_(goneAtMs) {
    inner_.SendUnasked(std::move(bytes), 0);
  }
  void OnHostByte(uint8_t, uint32_t) override {}
  void OnPurge(uint32_t) override {}
  bool TakeByte(uint32_t nowMs, uint8_t* byte, uint32_t* nextDueMs) override {
    if (nowMs >= goneAtMs_) {
      ports_->FailAll(true);
      *nextDueMs = UINT32_MAX;
      return false;
    }
    if (inner_.TakeByte(nowMs, byte, nextDueMs)) return true;
    *nextDueMs = goneAtMs_;
    return false;
  }

 private:
  test::FakeSerialPorts* ports_;
  test::ScriptedPeer inner_;
  uint32_t goneAtMs_;
};

class SerialLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    platform.serial.Attach(1, &peer);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0), 0);
    port = platform.serial.PortNumbered(1);
  }
  void TearDown() override {
    KelCloseDeviceEx(handle);
    ResetSettings();
  }

  // The command every exchange test sends: 0x53, echo.
  const Bytes command = test::Frame(kAddress, kPidCommand, {0x53});

  int SendCommand() {
    uint8_t body[kBodyBufferSize] = {};
    const uint8_t opcode = 0x53;
    BuildPacketBody(body, kPidCommand, 1, &opcode);
    return SendPacket(handle, kAddress, body);
  }

  int Receive(int timeLimitMs) { return ReceivePacket(handle, reply, kReadSizeShort, timeLimitMs); }

  Bytes ReplyBody() const { return Bytes(reply, reply + LengthField(reply) + 1); }

  int RawExchange(const Bytes& frame, int wantReply) {
    return Kel_SB(handle, 0, frame.data(), static_cast<int>(frame.size()), data, &dataLength,
                  wantReply);
  }

  uint32_t Elapsed() const { return platform.clock.now() - start; }

  test::ScopedFakePlatform platform;
  test::ScriptedPeer peer;
  MorvexHandle handle = nullptr;
  test::FakeSerialPorts::Port* port = nullptr;
  uint8_t reply[kBodyBufferSize] = {};
  uint8_t data[kBodyBufferSize] = {};
  int dataLength = -5;
  uint32_t start = 0;
};

TEST_F(SerialLink, StrayBytesBeforeTheFrameAreSkipped) {
  const Bytes ack = AckFrame(kAddress, 0x00, {0x12, 0x34});
  const Bytes prefixes[] = {{}, {0xEF}, {0x55, 0xAA, 0x00, 0x07}, {0xEF, 0xEF, 0x02, 0xEF}};
  for (const Bytes& prefix : prefixes) {
    SCOPED_TRACE(testing::PrintToString(prefix));
    peer.SendUnasked(Concat(prefix, ack), platform.clock.now() + 50);
    ASSERT_EQ(Receive(1000), 1);
    EXPECT_EQ(ReplyBody(), AckBody(0x00, {0x12, 0x34}));
  }
}

TEST_F(SerialLink, AFalseHeaderDoesNotSwallowTheAnswerBehindIt) {
  const Bytes ack = AckFrame(kAddress, 0x00, {0x12, 0x34});
  const Bytes prefixes[] = {
      {0xEF, 0x01},                                      // its length comes from the answer
      {0xEF, 0x01, 0x00, 0x07},                          // a frame that fails its checksum
      {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x01},  // a length beyond the buffer
      {0xEF, 0x01, 0x55, 0xEF, 0x01, 0x00, 0x07},        // two false headers in a row
  };
  for (const Bytes& prefix : prefixes) {
    SCOPED_TRACE(testing::PrintToString(prefix));
    peer.SendUnasked(Concat(prefix, ack), platform.clock.now() + 50);
    ASSERT_EQ(Receive(1000), 1);
    EXPECT_EQ(ReplyBody(), AckBody(0x00, {0x12, 0x34}));
    platform.clock.Advance(2000);  // nothing left over for the next case
  }
}

TEST_F(SerialLink, AnAnswerFoundAfterAFalseHeaderMayStillBeArriving) {
  // The real header is read with the false frame; its rest comes later, inside the limit.
  const Bytes ack = AckFrame(kAddress, 0x00, {0x12, 0x34});
  const Bytes stray = {0xEF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x03};
  start = platform.clock.now();
  peer.SendUnasked(Concat(Concat(stray, {0x00, 0x00}), Head(ack, 5)), start);
  peer.SendUnasked(Tail(ack, 5), start + 600);
  ASSERT_EQ(Receive(1000), 1);
  EXPECT_EQ(ReplyBody(), AckBody(0x00, {0x12, 0x34}));

  // The same rest after the limit, counted from the first header: no answer.
  platform.clock.Advance(5000);
  start = platform.clock.now();
  peer.SendUnasked(Concat(Concat(stray, {0x00, 0x00}), Head(ack, 5)), start);
  peer.SendUnasked(Tail(ack, 5), start + 1500);
  EXPECT_EQ(Receive(1000), 0);
  EXPECT_LE(Elapsed(), 1000u + 100u);
}

// No other header among the bytes read: the hunt goes on in what still arrives, and with
// nothing valid there the receive fails once the limit from the false header has passed.
TEST_F(SerialLink, ADamagedAnswerWithNothingValidBehindItFailsWithinTheLimit) {
  Bytes bad = AckFrame(kAddress, 0x00, {0xAA, 0x55});
  bad.back() ^= 0x01;
  start = platform.clock.now();
  peer.SendUnasked(bad, start);
  peer.SendUnasked(Bytes(20, 0x55), start + 400);  // noise, no header
  EXPECT_EQ(Receive(1000), 0);
  EXPECT_GE(Elapsed(), 1000u);
  EXPECT_LE(Elapsed(), 1000u + 100u);
}

// A stray header, then 0 to 12 bytes of noise, then the answer a little later: however many
// noise bytes the false frame swallows, the hunt finds the answer within the time left.
TEST_F(SerialLink, AnswersBehindAStrayHeaderAndNoiseAreFound) {
  const Bytes ack = AckFrame(kAddress, 0x00, {0x12, 0x34});
  const Bytes strays[] = {
      {0xEF, 0x01},                                            // a bare header mark
      {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03},  // a whole header, length 3
  };
  for (const Bytes& stray : strays) {
    for (size_t noise = 0; noise <= 12; ++noise) {
      SCOPED_TRACE(::testing::Message() << stray.size() << "-byte stray, " << noise << " noise");
      start = platform.clock.now();
      peer.SendUnasked(Concat(stray, Bytes(noise, 0x55)), start);
      peer.SendUnasked(ack, start + 300);
      ASSERT_EQ(Receive(1000), 1);
      EXPECT_EQ(ReplyBody(), AckBody(0x00, {0x12, 0x34}));
      EXPECT_LE(Elapsed(), 1000u);
      platform.clock.Advance(2000);  // nothing left over for the next case
    }
  }
  // With nothing valid behind the stray header, the receive still ends within the limit.
  start = platform.clock.now();
  peer.SendUnasked(Concat(strays[1], Bytes(12, 0x55)), start);
  EXPECT_EQ(Receive(1000), 0);
  EXPECT_LE(Elapsed(), 1000u + 100u);
}

// False candidates that hide the answer among the bytes read for them: every byte read is
// kept until each header in it has been tried. A candidate that can still complete is waited
// for until the limit from the first header; the bytes behind it are searched then.
TEST_F(SerialLink, BytesReadForAFalseCandidateAreSearchedForTheAnswer) {
  const Bytes ack = AckFrame(kAddress, 0x00, {0x12, 0x34});  // 13 bytes
  // A 12-byte frame with a bad checksum.
  Bytes falseFrame = AckFrame(kAddress, 0x00, {0x77});
  falseFrame.back() ^= 0x01;
  // Claims 20 bytes: the false frame and the answer's first 8 bytes; the answer's rest follows.
  const Bytes nested = Concat({0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 20},
                              Concat(falseFrame, Head(ack, 8)));
  const Bytes longField = {0xEF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40};
  const Bytes zeroField = {0xEF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes oneField = {0xEF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01};
  const struct {
    const char* what;
    Bytes sent;
    uint32_t acceptedAfterMs;  // from the first header
  } cases[] = {
      {"nested false frames", Concat(nested, Tail(ack, 8)), 0},
      {"a length field reaching past the answer", Concat(longField, ack), 1000},
      {"a length field of 0", Concat(zeroField, ack), 0},
      {"a length field of 1", Concat(oneField, ack), 0},
      {"a length of 0 behind a false frame", Concat(Concat(falseFrame, zeroField), ack), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start = platform.clock.now();
    peer.SendUnasked(c.sent, start + 100);
    ASSERT_EQ(Receive(1000), 1);
    EXPECT_EQ(ReplyBody(), AckBody(0x00, {0x12, 0x34}));
    EXPECT_GE(Elapsed(), 100u + c.acceptedAfterMs);
    EXPECT_LE(Elapsed(), 100u + c.acceptedAfterMs + 100u);
    platform.clock.Advance(3000);  // nothing left over for the next case
  }
}

// The answer arrives only after the long candidate's limit ran out: the search finds no whole
// frame, and the receive ends without passing its limit from the first header.
TEST_F(SerialLink, ASearchAfterTheLimitTakesOnlyWholeFrames) {
  const Bytes ack = AckFrame(kAddress, 0x00, {0x12, 0x34});
  const Bytes longField = {0xEF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40};
  start = platform.clock.now();
  peer.SendUnasked(Concat(longField, Head(ack, 10)), start + 100);
  peer.SendUnasked(Tail(ack, 10), start + 1300);
  EXPECT_EQ(Receive(1000), 0);
  EXPECT_LE(Elapsed(), 100u + 1000u + 100u);
}

TEST_F(SerialLink, TheSecondLimitRunsFromTheHeader) {
  struct Case {
    uint32_t headerAtMs, restAtMs;
    int received;
  };
  const Case cases[] = {
      {900, 1500, 1},   // each wait within the limit of 1000
      {1200, 1300, 0},  // no header within the limit
      {900, 2000, 0},   // the rest 1100 ms after the header
  };
  const Bytes ack = AckFrame(kAddress, 0x00, {0xAB});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headerAtMs);
    peer.AddStep({command, {{Head(ack, 9), c.headerAtMs}, {Tail(ack, 9), c.restAtMs}}});
    ASSERT_EQ(SendCommand(), 1);
    EXPECT_EQ(Receive(1000), c.received);
    platform.clock.Advance(5000);  // what was not taken is gone before the next case
    peer.OnPurge(platform.clock.now());
  }
  EXPECT_TRUE(peer.mismatches().empty());
}

TEST_F(SerialLink, TheTickCounterMayWrapDuringAReceive) {
  platform.clock.Set(0xFFFFFFFFu - 400);
  peer.SendUnasked(AckFrame(kAddress, 0x00), platform.clock.now() + 900);
  EXPECT_EQ(Receive(1000), 1);
  platform.clock.Set(0xFFFFFFFFu - 400);
  EXPECT_EQ(Receive(1000), 0);
  EXPECT_GT(platform.clock.now(), 1000u - 400u);  // waited its 1000 ms across the wrap
}

TEST_F(SerialLink, AFrameThatNeverCompletesFailsOnceTheLimitHasPassedSinceItsHeader) {
  const Bytes ack = AckFrame(kAddress, 0x00, {1, 2, 3, 4, 5, 6});
  Bytes lengthZero = Head(ack, 9);
  lengthZero[7] = lengthZero[8] = 0;
  const Bytes cases[] = {
      Head(ack, 12),                             // the module stops in mid-frame
      Concat(lengthZero, Bytes(400, 0x5A)),      // a length field of 0, bytes keep coming
      Concat(Bytes(5, 0x11), Head(ack, 9 + 3)),  // the first limit is not the second
  };
  for (const Bytes& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    start = platform.clock.now();
    peer.SendUnasked(bytes, start + 700);
    EXPECT_EQ(Receive(1000), 0);
    // Every read ends by the port's 100 ms time-out from then on.
    EXPECT_GT(Elapsed(), 1700u);
    EXPECT_LE(Elapsed(), 1700u + 100u);
  }
}

TEST_F(SerialLink, AWrongChecksumIsReadInFullThenRefused) {
  Settings().receiveTrace = 1;
  Bytes bad = AckFrame(kAddress, 0x00, {0xAA});
  bad.back() ^= 0x01;
  peer.Expect(command, bad);
  EXPECT_EQ(RawExchange(command, 1), -2);
  EXPECT_EQ(dataLength, 0);
  ASSERT_EQ(platform.trace.shown.size(), 1u);
  EXPECT_EQ(FirstLine(platform.trace.shown[0]), "iGetData,\xB3\xA4\xB6\xC8=13");
  uint8_t left = 0;
  uint32_t next = 0;
  EXPECT_FALSE(peer.TakeByte(UINT32_MAX - 1, &left, &next));
}

TEST_F(SerialLink, ALengthFieldBeyondTheBufferIsNeverAccepted) {
  // 341 announces 350 bytes, the largest frame; 342 would need 351.
  const Bytes largest = AckFrame(kAddress, 0x00, Bytes(338, 0xC3));
  ASSERT_EQ(largest.size(), 350u);
  peer.SendUnasked(largest, platform.clock.now());
  ASSERT_EQ(Receive(1000), 1);
  EXPECT_EQ(ReplyBody(), AckBody(0x00, Bytes(338, 0xC3)));

  const Bytes tooLong = AckFrame(kAddress, 0x00, Bytes(339, 0xC3));
  start = platform.clock.now();
  peer.SendUnasked(tooLong, start);
  // Not stored: the hunt goes on behind its header and finds nothing else within the limit.
  EXPECT_EQ(Receive(1000), 0);
  EXPECT_GE(Elapsed(), 1000u);
  EXPECT_LE(Elapsed(), 1000u + 100u);
}

TEST_F(SerialLink, TheFingerWaitIsPassedUnchanged) {
  peer.AddStep({command, {{AckFrame(kAddress, 0x00), 150000}}});
  ASSERT_EQ(SendCommand(), 1);
  start = platform.clock.now();
  ASSERT_EQ(Receive(kSlowWaitMs), 1);
  EXPECT_EQ(ReplyBody(), AckBody(0x00));
  EXPECT_GE(Elapsed(), 150000u);
}

TEST_F(SerialLink, APortThatIsGoneEndsTheReceiveAtOnce) {
  const Bytes ack = AckFrame(kAddress, 0x00, {1, 2, 3});
  // Gone while hunting the header, or in the middle of the frame.
  for (const Bytes& sent : {Bytes{0x00, 0x11}, Head(ack, 11)}) {
    SCOPED_TRACE(sent.size());
    platform.serial.FailAll(false);
    start = platform.clock.now();
    VanishingPeer vanishing(&platform.serial, sent, start + 300);
    port->peer = &vanishing;
    EXPECT_EQ(Receive(kSlowWaitMs), 0);
    EXPECT_LE(Elapsed(), 300u + 100u);
    port->peer = &peer;
  }
  platform.serial.FailAll(false);
}

TEST_F(SerialLink, SendDropsWhatArrivedBeforeIt) {
  Settings().sendTrace = 1;
  peer.SendUnasked(AckFrame(kAddress, 0x09), platform.clock.now());  // an old, unread answer
  peer.Expect(command, AckFrame(kAddress, 0x00, {0x55}), 20);
  const size_t purgesBefore = port->purges.size();
  ASSERT_EQ(SendCommand(), 1);
  ASSERT_EQ(port->purges.size(), purgesBefore + 1);
  EXPECT_EQ(port->purges.back(), os::kPurgeTxClear | os::kPurgeRxClear);
  EXPECT_EQ(port->written, command);
  ASSERT_EQ(platform.trace.shown.size(), 1u);
  EXPECT_EQ(FirstLine(platform.trace.shown[0]), "iSendData,\xB3\xA4\xB6\xC8=12");
  ASSERT_EQ(Receive(1000), 1);
  EXPECT_EQ(ReplyBody(), AckBody(0x00, {0x55}));
}

TEST_F(SerialLink, RawFrameWithoutReplyIsWrittenUnchangedAndNothingIsRead) {
  Bytes frame = command;
  frame.back() ^= 0x77;  // a wrong checksum goes out as it is
  peer.Expect(frame);
  const int readsBefore = port->reads;
  EXPECT_EQ(RawExchange(frame, 0), 0);
  EXPECT_EQ(port->written, frame);
  EXPECT_EQ(port->reads, readsBefore);
  EXPECT_EQ(dataLength, 0);
}

TEST_F(SerialLink, RawExchangeDoesNotTakeAnEarlierAnswerAsItsOwn) {
  // The answer to a raw frame sent without waiting is still unread when the next one goes.
  peer.Expect(command, AckFrame(kAddress, 0x09));
  EXPECT_EQ(RawExchange(command, 0), 0);
  peer.Expect(command, AckFrame(kAddress, 0x00, {0x42}), 5);
  EXPECT_EQ(RawExchange(command, 1), 0);
  EXPECT_EQ(dataLength, 1);
  EXPECT_EQ(data[0], 0x42);
}

TEST_F(SerialLink, RawExchangeDecodesTheAcknowledge) {
  struct Case {
    Bytes answer;
    int status;
    Bytes returned;
  };
  const Case cases[] = {
      {AckFrame(kAddress, 0x00, {0xAA, 0xBB, 0xCC, 0xDD}), 0, {0xAA, 0xBB, 0xCC, 0xDD}},
      {AckFrame(kAddress, 0x11), 0x11, {}},
      {test::Frame(kAddress, kPidData, {0x00, 0x01}), -3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    peer.Expect(command, c.answer, 5);
    dataLength = -5;
    EXPECT_EQ(RawExchange(command, 1), c.status);
    EXPECT_EQ(Bytes(data, data + std::max(dataLength, 0)), c.returned);
  }
  EXPECT_TRUE(peer.mismatches().empty());
}

TEST_F(SerialLink, AWriteFailingInMidFrameFailsTheSend) {
  platform.serial.FailWriteAt(5);
  EXPECT_EQ(RawExchange(command, 1), -1);
  EXPECT_EQ(port->written, Head(command, 5));
  platform.serial.FailWriteAt(6 + 7);  // the failed write counted too: byte 7 of the next
  EXPECT_EQ(SendCommand(), 0);
  EXPECT_EQ(port->written.size(), 5u + 7u);
}

// The fake ports, except that from write number `stallAt` on (counting from its
// installation) the line takes nothing: each write waits out the 100 ms write time-out and
// reports success with no byte written, as a port does.
class StallingPorts final : public os::SerialPorts {
 public:
  StallingPorts(test::ScopedFakePlatform* platform, int stallAt)
      : platform_(platform), stallAt_(stallAt) {}
  int writes = 0;

  os::OsHandle Open(int portNumber) override { return Inner().Open(portNumber); }
  bool Purge(os::OsHandle port, uint32_t flags) override { return Inner().Purge(port, flags); }
  bool ClearError(os::OsHandle port) override { return Inner().ClearError(port); }
  bool GetState(os::OsHandle port, os::SerialState* state) override {
    return Inner().GetState(port, state);
  }
  bool SetState(os::OsHandle port, const os::SerialState& state) override {
    return Inner().SetState(port, state);
  }
  bool GetTimeouts(os::OsHandle port, os::SerialTimeouts* timeouts) override {
    return Inner().GetTimeouts(port, timeouts);
  }
  bool SetTimeouts(os::OsHandle port, const os::SerialTimeouts& timeouts) override {
    return Inner().SetTimeouts(port, timeouts);
  }
  bool Read(os::OsHandle port, uint8_t* byte, uint32_t* count) override {
    return Inner().Read(port, byte, count);
  }
  bool Write(os::OsHandle port, uint8_t byte, uint32_t* count) override {
    if (writes++ < stallAt_) return Inner().Write(port, byte, count);
    platform_->clock.Advance(100);
    *count = 0;
    return true;
  }

 private:
  test::FakeSerialPorts& Inner() { return platform_->serial; }
  test::ScopedFakePlatform* platform_;
  int stallAt_;
};

TEST_F(SerialLink, AByteTheWriteTimeoutEndsUnsentFailsTheSendAtOnce) {
  enum class Sent { kCommand, kRawWithReply, kRawWithoutReply };
  struct Case {
    const char* what;
    int stallAt;
    Sent sent;
  };
  const Case cases[] = {
      {"command, first byte", 0, Sent::kCommand},
      {"command, mid-frame", 5, Sent::kCommand},
      {"raw with reply, last byte", 11, Sent::kRawWithReply},
      {"raw without reply", 3, Sent::kRawWithoutReply},
  };
  auto run = [this](Sent sent) {
    if (sent == Sent::kCommand) return KelGetEcho(handle, kAddress);
    return RawExchange(command, sent == Sent::kRawWithReply ? 1 : 0);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StallingPorts stalling(&platform, c.stallAt);
    os::Current().serial = &stalling;
    peer.Expect(command, AckFrame(kAddress, 0x00));
    const size_t writtenBefore = port->written.size();
    const int readsBefore = port->reads;
    start = platform.clock.now();
    EXPECT_EQ(run(c.sent), -1);
    os::Current().serial = &platform.serial;
    // The first stalled byte ends the send: no further byte is tried, no answer waited for.
    EXPECT_EQ(stalling.writes, c.stallAt + 1);
    EXPECT_EQ(port->written.size() - writtenBefore, static_cast<size_t>(c.stallAt));
    EXPECT_EQ(port->reads, readsBefore);
    EXPECT_EQ(Elapsed(), 100u);
    platform.clock.Advance(5000);
    peer = test::ScriptedPeer();
  }
}

TEST_F(SerialLink, ASingleByteWriteEndedByItsTimeoutIsNotWritten) {
  StallingPorts stalling(&platform, 1);
  os::Current().serial = &stalling;
  const os::OsHandle device = RecordOf(handle)->device;
  EXPECT_EQ(WriteByte(device, 0xEF), 1);
  EXPECT_EQ(WriteByte(device, 0x01), 0);
  os::Current().serial = &platform.serial;
}

// The same link against the virtual module, on the fake clock: what each of its faults
// turns into at Kel_SB.
TEST(SerialModule, EachFaultOfTheModuleGivesItsStatus) {
  struct Case {
    sim::Fault fault;
    int status;
    uint32_t minWaitMs;  // no acceptable answer: the whole 8000 ms limit
  };
  const Case cases[] = {
      {sim::Fault::kNone, 0, 0},
      {sim::Fault::kRefuse, 0x1A, 0},
      {sim::Fault::kBadChecksum, -2, 8000},  // the hunt goes on behind the refused frame
      {sim::Fault::kWrongIdentifier, -3, 0},
      {sim::Fault::kGarbageBeforeFrame, 0, 0},
      {sim::Fault::kStopMidFrame, -2, 8000},
      {sim::Fault::kNoAnswer, -2, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    test::ScopedFakePlatform platform;
    sim::VirtualModule module;
    test::ModulePeer peer(&module);
    peer.SetLatencyMs(30);
    platform.serial.Attach(1, &peer);
    module.SetFault(sim::FaultPlan{c.fault, 0x1A});
    MorvexHandle handle = nullptr;
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0), 0);
    const Bytes echo = test::Frame(kAddress, kPidCommand, {0x53});
    uint8_t data[kBodyBufferSize] = {};
    int dataLength = -5;
    const uint32_t start = platform.clock.now();
    EXPECT_EQ(Kel_SB(handle, 0, echo.data(), 12, data, &dataLength, 1), c.status);
    EXPECT_EQ(dataLength, 0);
    EXPECT_GE(platform.clock.now() - start, c.minWaitMs);
    EXPECT_LT(platform.clock.now() - start, c.minWaitMs + 200);
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  }
}

}  // namespace
}  // namespace morvex
