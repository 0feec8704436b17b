// The network serial ports over a scripted serial server, on the fake clock: what goes on the
// wire, the server's answers checked, purges, drops and the time limits of the serial link.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "os/network_serial.h"
#include "os/telnet_codec.h"
#include "packets.h"
#include "protocol/exchange.h"
#include "protocol/packet.h"
#include "scripted_peer.h"

namespace morvex::os {
namespace {

using Bytes = std::vector<uint8_t>;
namespace tn = telnet;

constexpr OsHandle kSocket = 4242;

// A serial server as RFC 2217 describes it, or raw: it decodes what the host sends and
// answers settings and purges (unless told otherwise); what the module sends is queued.
class FakeServer final : public NetworkConnection {
 public:
  FakeServer(bool telnet, test::FakeClock* clock, bool* closed)
      : telnet_(telnet), clock_(clock), closed_(closed) {}
  ~FakeServer() override { *closed_ = true; }

  OsHandle Handle() const override { return kSocket; }

  int Send(const uint8_t* bytes, size_t length, uint32_t) override {
    if (dropped) return -1;
    wire.insert(wire.end(), bytes, bytes + length);
    if (!telnet_) {
      data.insert(data.end(), bytes, bytes + length);
      AnswerData();
      return static_cast<int>(length);
    }
    size_t used = 0;
    while (used < length) {
      uint8_t out[4096];
      size_t outLength = 0;
      tn::Command command;
      used += tn::DecodeStep(&decoder_, bytes + used, length - used, out, &outLength, &command);
      data.insert(data.end(), out, out + outLength);
      if (outLength > 0) AnswerData();
      if (command.kind == tn::Command::kNegotiation) Negotiate(command);
      if (command.kind == tn::Command::kSubnegotiation) {
        ++subnegotiations;
        if (!agreementDelivered) ++subnegotiationsBeforeAgreement;
        Answer(command);
      }
    }
    return static_cast<int>(length);
  }

  int Receive(uint8_t* buffer, size_t capacity, uint32_t waitMs) override {
    if (pending.empty() && !later.empty()) {
      const uint32_t until = laterAtMs - clock_->now();
      if (static_cast<int32_t>(until) <= 0) {
        Queue(later);
        later.clear();
      } else if (waitMs != kNetworkWaitForever && waitMs < until) {
        clock_->Advance(waitMs);
        return 0;
      } else {
        clock_->Advance(until);
        Queue(later);
        later.clear();
      }
    }
    if (pending.empty()) {
      if (dropped) return -1;
      // Nothing comes: the wait runs out (a wait without limit would never end here).
      if (waitMs != kNetworkWaitForever) clock_->Advance(waitMs);
      return 0;
    }
    Bytes& next = pending.front();
    if (next == kAgreement) agreementDelivered = true;
    const size_t length = next.size() < capacity ? next.size() : capacity;
    std::copy_n(next.begin(), length, buffer);
    next.erase(next.begin(), next.begin() + static_cast<long>(length));
    if (next.empty()) pending.pop_front();
    return static_cast<int>(length);
  }

  // What the module sends, as one arrival (escaped for Telnet by the caller).
  void Queue(const Bytes& bytes) { pending.push_back(bytes); }
  // Arrivals that come once the host's next data has reached the line.
  std::vector<Bytes> onData;
  // What comes on its own once the clock reaches `laterAtMs` (when nothing else is pending).
  Bytes later;
  uint32_t laterAtMs = 0;

  Bytes wire;  // everything the host sent
  Bytes data;  // the host's data, as the module's line gets it
  std::deque<Bytes> pending;
  bool dropped = false;
  bool refuseComPort = false;
  bool refuseBinaryFromHost = false;  // DONT BINARY to the host's WILL
  bool refuseBinaryToHost = false;    // WONT BINARY to the host's DO
  bool answerOptions = true;          // false: the server stays silent
  int subnegotiations = 0;
  int subnegotiationsBeforeAgreement = 0;  // sent before the host had DO COM-PORT-OPTION
  bool answerSettings = true;
  bool answerPurges = true;
  int changeCommand = -1;  // answers this command with another value
  std::vector<uint8_t> purges;

 private:
  void AnswerData() {
    for (const Bytes& bytes : onData)
      Queue(bytes);
    onData.clear();
  }

  // As a serial server does: agrees to binary both ways, the COM-PORT-OPTION and no
  // go-aheads, unless told to refuse.
  void Negotiate(const tn::Command& command) {
    if (!answerOptions) return;
    if (command.verb == tn::kWill && command.option == tn::kOptionComPort) {
      Queue(refuseComPort ? Bytes{tn::kIac, tn::kDont, tn::kOptionComPort} : kAgreement);
    } else if (command.verb == tn::kWill && command.option == tn::kOptionBinary) {
      Queue({tn::kIac, refuseBinaryFromHost ? tn::kDont : tn::kDo, tn::kOptionBinary});
    } else if (command.verb == tn::kDo && command.option == tn::kOptionBinary) {
      Queue({tn::kIac, refuseBinaryToHost ? tn::kWont : tn::kWill, tn::kOptionBinary});
    } else if (command.verb == tn::kDo && command.option == tn::kOptionSuppressGoAhead) {
      Queue({tn::kIac, tn::kWill, tn::kOptionSuppressGoAhead});
    }
  }

  void Answer(const tn::Command& command) {
    if (command.length < 2 || command.bytes[0] != tn::kOptionComPort) return;
    const uint8_t code = command.bytes[1];
    if (code == tn::kPurgeData) {
      purges.push_back(command.bytes[2]);
      if (!answerPurges) return;
    } else if (!answerSettings) {
      return;
    }
    Bytes value(command.bytes + 2, command.bytes + command.length);
    if (code == changeCommand) value.back() ^= 1;
    Bytes out(6 + 2 * value.size());
    out.resize(tn::BuildComPortCommand(static_cast<uint8_t>(code + tn::kServerAnswer), value.data(),
                                       value.size(), out.data()));
    Queue(out);
  }

  const Bytes kAgreement = {tn::kIac, tn::kDo, tn::kOptionComPort};
  bool agreementDelivered = false;
  bool telnet_;
  test::FakeClock* clock_;
  bool* closed_;
  tn::Decoder decoder_;
};

class FakeConnector final : public NetworkConnector {
 public:
  explicit FakeConnector(test::FakeClock* clock) : clock_(clock) {}
  NetworkConnection* Connect(const NetworkPortName& name, uint32_t) override {
    ++connects;
    if (refuse) return nullptr;
    closed = false;
    server = new FakeServer(name.kind == NetworkPortKind::kRfc2217, clock_, &closed);
    if (setUp) setUp(server);
    return server;
  }
  uint32_t NowMs() override { return clock_->now(); }
  bool ConfiguredName(int, char* out, size_t capacity) override {
    if (name.empty() || name.size() >= capacity) return false;
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = '\0';
    return true;
  }

  std::string name;
  bool refuse = false;
  int connects = 0;
  bool closed = true;
  FakeServer* server = nullptr;  // the latest connection's, owned by the ports
  std::function<void(FakeServer*)> setUp;

 private:
  test::FakeClock* clock_;
};

Bytes AckFrame(uint8_t code) {
  return test::AckFrame(0xFFFFFFFF, code);
}

Bytes Escaped(const Bytes& data) {
  Bytes out(2 * data.size());
  out.resize(tn::EscapeData(data.data(), data.size(), out.data()));
  return out;
}

const Bytes kEchoFrame = test::Frame(0xFFFFFFFF, 0x01, {0x53});

class NetworkSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = Current().serial;
    Current().serial = &ports;
  }
  void TearDown() override {
    if (handle != nullptr) KelCloseDeviceEx(handle);
    ports.Release(kSocket);  // the fake handles only record the close
    Current().serial = previous;
  }
  int Open(const std::string& name, int multiplier = 12) {
    connector.name = name;
    return KelOpenDeviceEx(&handle, DEVICE_COM, 3, multiplier, 2, 0);
  }

  test::ScopedFakePlatform platform;
  FakeConnector connector{&platform.clock};
  NetworkSerialPorts ports{platform.serial, connector};
  SerialPorts* previous = nullptr;
  MorvexHandle handle = nullptr;
};

TEST_F(NetworkSerial, Rfc2217SendsTheLineSettingsAndTheServersAnswersOpenThePort) {
  ASSERT_EQ(Open("rfc2217://converter:2217", 12), 0);
  const Bytes& wire = connector.server->wire;
  const Bytes expected[] = {
      {tn::kIac, tn::kWill, tn::kOptionComPort},
      {tn::kIac, tn::kSb, tn::kOptionComPort, tn::kSetBaudRate, 0x00, 0x01, 0xC2, 0x00, tn::kIac,
       tn::kSe},
      {tn::kIac, tn::kSb, tn::kOptionComPort, tn::kSetDataSize, 8, tn::kIac, tn::kSe},
      {tn::kIac, tn::kSb, tn::kOptionComPort, tn::kSetParity, tn::kParityNone, tn::kIac, tn::kSe},
      {tn::kIac, tn::kSb, tn::kOptionComPort, tn::kSetStopSize, tn::kStopTwo, tn::kIac, tn::kSe},
      {tn::kIac, tn::kSb, tn::kOptionComPort, tn::kPurgeData, tn::kPurgeReceive, tn::kIac, tn::kSe},
  };
  for (const Bytes& part : expected) {
    EXPECT_NE(std::search(wire.begin(), wire.end(), part.begin(), part.end()), wire.end())
        << "missing part starting " << int(part[3]);
  }
  EXPECT_TRUE(connector.server->data.empty()) << "no command byte reached the line";
}

TEST_F(NetworkSerial, AServerThatRefusesOrIgnoresTheSettingsFailsTheOpen) {
  const struct {
    const char* what;
    std::function<void(FakeServer*)> setUp;
  } cases[] = {
      {"no COM-PORT-OPTION", [](FakeServer* s) { s->refuseComPort = true; }},
      {"another speed", [](FakeServer* s) { s->changeCommand = tn::kSetBaudRate; }},
      {"other stop bits", [](FakeServer* s) { s->changeCommand = tn::kSetStopSize; }},
      {"no answers to the settings", [](FakeServer* s) { s->answerSettings = false; }},
      {"no answers to the purge or the settings",
       [](FakeServer* s) {
         s->answerSettings = false;
         s->answerPurges = false;
       }},
      {"silent: not even the options", [](FakeServer* s) { s->answerOptions = false; }},
      // Without binary mode a CR is sent as CR NUL and the server may drop what follows it.
      {"no binary from the host", [](FakeServer* s) { s->refuseBinaryFromHost = true; }},
      {"no binary to the host", [](FakeServer* s) { s->refuseBinaryToHost = true; }},
      {"dropped", [](FakeServer* s) { s->dropped = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connector.setUp = c.setUp;
    const uint32_t start = platform.clock.now();
    EXPECT_EQ(Open("rfc2217://converter:2217"), -1);
    EXPECT_EQ(handle, nullptr);
    // All the answers an open awaits share one wait.
    EXPECT_LE(platform.clock.now() - start, kConverterAnswerMs + 100);
    // The link closed what it opened; the close of the real backend releases the entry.
    ports.Release(kSocket);
    EXPECT_TRUE(connector.closed);
  }
}

// Nothing but the option requests goes out before the server has agreed to the COM-PORT-
// OPTION: no subnegotiation in the same write as WILL 44 (RFC 855).
TEST_F(NetworkSerial, NoSubnegotiationGoesOutBeforeTheServerAgrees) {
  ASSERT_EQ(Open("rfc2217://converter:2217"), 0);
  const FakeServer* server = connector.server;
  EXPECT_EQ(server->subnegotiationsBeforeAgreement, 0);
  EXPECT_GT(server->subnegotiations, 0);
}

// A silent server fails KelAutoOpen's COM1 within one wait per speed tried.
TEST_F(NetworkSerial, AutoOpenOverASilentServerEndsWithinOneWaitPerSpeed) {
  connector.setUp = [](FakeServer* s) { s->answerOptions = false; };
  connector.name = "rfc2217://converter:2217";
  const uint32_t start = platform.clock.now();
  int linkType = -7;
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, 0xFFFFFFFF, 0, 0), -1);
  EXPECT_EQ(connector.connects, 5);
  EXPECT_LE(platform.clock.now() - start, 5 * (kConverterAnswerMs + 100));
  ports.Release(kSocket);
}

// A server that answered one purge and then leaves one unanswered: the answer that was held
// back meanwhile is handed out after kPurgeAnswerMs, and later purges are not awaited.
TEST_F(NetworkSerial, APurgeLeftUnansweredStopsBeingAwaited) {
  ASSERT_EQ(Open("rfc2217://converter:2217"), 0);
  FakeServer* server = connector.server;
  server->answerPurges = false;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    server->onData = {Escaped(AckFrame(0x00))};
    const uint32_t start = platform.clock.now();
    EXPECT_EQ(KelGetEcho(handle, 0xFFFFFFFF), 0);
    const uint32_t elapsed = platform.clock.now() - start;
    if (round == 0) {
      EXPECT_GE(elapsed, kPurgeAnswerMs);
      EXPECT_LE(elapsed, kPurgeAnswerMs + 200);
    } else {
      EXPECT_LT(elapsed, 10u);
    }
  }
}

// Binary mode withdrawn after the open: the line no longer carries the bytes as they are.
TEST_F(NetworkSerial, BinaryModeWithdrawnLaterMakesThePortUnusable) {
  ASSERT_EQ(Open("rfc2217://converter:2217"), 0);
  connector.server->Queue({tn::kIac, tn::kWont, tn::kOptionBinary});
  connector.server->onData = {Escaped(AckFrame(0x00))};
  EXPECT_NE(KelGetEcho(handle, 0xFFFFFFFF), 0);
  EXPECT_FALSE(ports.ClearError(kSocket));
}

TEST_F(NetworkSerial, RawTcpSendsNoSettingsAndRunsAtTheServersSpeed) {
  ASSERT_EQ(Open("tcp://converter:4000"), 0);
  EXPECT_TRUE(connector.server->wire.empty());
  connector.server->onData = {AckFrame(0x00)};
  EXPECT_EQ(KelGetEcho(handle, 0xFFFFFFFF), 0);
  // FF is no escape on a raw line.
  EXPECT_EQ(connector.server->wire, kEchoFrame);
}

TEST_F(NetworkSerial, FFBytesAreDoubledOutAndUndoubledInEvenSplitAcrossReads) {
  ASSERT_EQ(Open("rfc2217://converter:2217"), 0);
  FakeServer* server = connector.server;
  server->wire.clear();
  server->data.clear();
  const Bytes answer = Escaped(AckFrame(0x00));
  // The address's FF FF pairs cut in the middle, a negotiation in between.
  server->onData = {Bytes(answer.begin(), answer.begin() + 3),
                    Bytes(answer.begin() + 3, answer.begin() + 6),
                    {tn::kIac, tn::kWill, tn::kOptionEcho},
                    Bytes(answer.begin() + 6, answer.end())};
  EXPECT_EQ(KelGetEcho(handle, 0xFFFFFFFF), 0);
  EXPECT_EQ(server->data, kEchoFrame);
  const Bytes doubled = Escaped(kEchoFrame);
  EXPECT_NE(std::search(server->wire.begin(), server->wire.end(), doubled.begin(), doubled.end()),
            server->wire.end());
  const Bytes refusal = {tn::kIac, tn::kDont, tn::kOptionEcho};
  EXPECT_NE(std::search(server->wire.begin(), server->wire.end(), refusal.begin(), refusal.end()),
            server->wire.end());
}

// What left the server before it purged is stale: an old answer arriving between the purge
// and its acknowledgement is not taken for the answer to the next command.
TEST_F(NetworkSerial, APurgeAsksTheServerAndDropsWhatCameBeforeItsAnswer) {
  ASSERT_EQ(Open("rfc2217://converter:2217"), 0);
  FakeServer* server = connector.server;
  server->purges.clear();
  server->answerPurges = false;
  // The next command's purge: an old answer, then the server's purge answer, then the real one.
  ASSERT_EQ(Current().serial->Purge(kSocket, kPurgeRxClear), true);
  EXPECT_EQ(server->purges, (std::vector<uint8_t>{tn::kPurgeReceive}));
  server->Queue(Escaped(AckFrame(0x09)));
  server->Queue({tn::kIac, tn::kSb, tn::kOptionComPort, tn::kPurgeData + tn::kServerAnswer,
                 tn::kPurgeReceive, tn::kIac, tn::kSe});
  server->Queue(Escaped(AckFrame(0x00)));
  uint8_t reply[350] = {};
  EXPECT_EQ(ReceivePacket(handle, reply, 64, 1000), 1);
  EXPECT_EQ(reply[3], 0x00);
}

TEST_F(NetworkSerial, ADroppedConnectionFailsTheReceiveThenTheSendAndTheNextOpenReconnects) {
  ASSERT_EQ(Open("rfc2217://converter:2217"), 0);
  connector.server->dropped = true;
  const uint32_t start = platform.clock.now();
  EXPECT_EQ(KelGetEcho(handle, 0xFFFFFFFF), -1);  // the send already meets the drop
  EXPECT_LT(platform.clock.now() - start, 1000u);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  handle = nullptr;
  ports.Release(kSocket);

  ASSERT_EQ(Open("rfc2217://converter:2217"), 0);
  EXPECT_EQ(connector.connects, 2);
  // Gone while an answer is awaited: the receive ends at once.
  const Bytes ack = AckFrame(0x00);
  connector.server->onData = {Bytes(ack.begin(), ack.begin() + 4)};
  uint8_t echo = 0x53;
  uint8_t body[350] = {};
  BuildPacketBody(body, 0x01, 1, &echo);
  ASSERT_EQ(SendPacket(handle, 0xFFFFFFFF, body), 1);
  connector.server->dropped = true;
  const uint32_t before = platform.clock.now();
  uint8_t reply[350] = {};
  EXPECT_EQ(ReceivePacket(handle, reply, 64, 8000), 0);
  EXPECT_LT(platform.clock.now() - before, 1000u);
}

// A server that goes silent: the wait runs on the library's clock, within twice the limit.
TEST_F(NetworkSerial, ASilentServerGivesNoAnswerWithinTheLimit) {
  ASSERT_EQ(Open("tcp://converter:4000"), 0);
  const uint32_t start = platform.clock.now();
  int count = 0;
  EXPECT_EQ(KelTemplateNum(handle, 0xFFFFFFFF, &count), -2);
  const uint32_t elapsed = platform.clock.now() - start;
  EXPECT_GE(elapsed, 8000u);
  EXPECT_LE(elapsed, 2 * 8000u + 200);
}

TEST_F(NetworkSerial, NamesThatAreNoNetworkPortGoToTheSystemsPorts) {
  connector.name = "";
  const OsHandle local = ports.Open(3);
  EXPECT_EQ(connector.connects, 0);
  if (IsOpen(local)) platform.handles.Close(local);
  for (const char* bad : {"tcp://host", "rfc2217://:1", "tcp://[::1:5", "tcp://h:0",
                          "tcp://h:65536", "tcp://a:b:1", "tcp://h/x:1"}) {
    connector.name = bad;
    EXPECT_EQ(ports.Open(3), kInvalidHandle) << bad;
  }
  EXPECT_EQ(connector.connects, 0);
  connector.refuse = true;
  EXPECT_EQ(Open("tcp://127.0.0.1:9"), -1);
  EXPECT_EQ(connector.connects, 1);
}

// Every call on a system port reaches the system's backend: a drain that stopped here would
// let a firmware download's settle start while its bytes are still queued.
TEST_F(NetworkSerial, CallsOnASystemPortReachTheSystemsBackend) {
  test::ScriptedPeer peer;
  peer.Expect({1, 2, 3});
  platform.serial.Attach(3, &peer);
  connector.name = "";
  const OsHandle local = ports.Open(3);
  ASSERT_TRUE(IsOpen(local));
  const uint8_t frame[3] = {1, 2, 3};
  uint32_t written = 0;
  EXPECT_TRUE(ports.WriteBytes(local, frame, sizeof frame, &written));
  EXPECT_TRUE(ports.Drain(local));
  EXPECT_TRUE(ports.Purge(local, kPurgeRxClear));
  const test::FakeSerialPorts::Port* port = platform.serial.PortOf(local);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->written.size(), sizeof frame);
  ASSERT_EQ(port->drains.size(), 1u);
  EXPECT_EQ(port->drains[0].written, sizeof frame);
  EXPECT_EQ(port->purges, std::vector<uint32_t>{kPurgeRxClear});
  platform.handles.Close(local);
}

// The server's line takes the bytes at the rate set (raw TCP: the rate the open asked for):
// a drain waits their wire time and the server's latency, a purge before a command their
// wire time; bytes from the module end either wait, since it has taken what was written.
TEST_F(NetworkSerial, DrainsWaitTheWireTimeAtTheRateSetUntilTheModuleAnswers) {
  constexpr uint32_t kWireMs = 1100;  // 960 bytes at 9600 bit/s, 11 bits each
  constexpr uint32_t kLatencyMs = 100;
  const Bytes bytes(960, 0x55);
  for (const char* name : {"rfc2217://converter:2217", "tcp://converter:4000"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Open(name, 1), 0);
    uint32_t written = 0;
    const struct {
      const char* what;
      std::function<bool()> wait;
      uint32_t waitsMs;
    } cases[] = {
        {"drain", [&] { return ports.Drain(kSocket); }, kWireMs + kLatencyMs},
        {"purge", [&] { return ports.Purge(kSocket, kPurgeTxClear | kPurgeRxClear); }, kWireMs},
        {"drain after an answer",
         [&] {
           connector.server->Queue(AckFrame(0x00));
           return ports.Drain(kSocket);
         },
         0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(ports.WriteBytes(kSocket, bytes.data(), 960, &written));
      const uint32_t start = platform.clock.now();
      EXPECT_TRUE(c.wait());
      EXPECT_GE(platform.clock.now() - start, c.waitsMs);
      EXPECT_LE(platform.clock.now() - start, c.waitsMs + 2);
      // Nothing left (after a purge, only the server's latency): a second drain costs nothing.
      const uint32_t again = platform.clock.now();
      EXPECT_TRUE(ports.Drain(kSocket));
      EXPECT_EQ(platform.clock.now() - again, c.waitsMs == kWireMs ? kLatencyMs : 0);
    }
    KelCloseDeviceEx(handle);
    handle = nullptr;
    ports.Release(kSocket);
  }
}

// A serial data download over a server: the 5000 ms settle starts once the last packet has
// crossed the server's line (and its latency), not when the packet was handed to the server.
TEST_F(NetworkSerial, ADataDownloadSettlesAfterTheWireTimeOfItsLastPacket) {
  for (const char* name : {"rfc2217://converter:2217", "tcp://converter:4000"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Open(name, 1), 0);
    FakeServer* server = connector.server;
    server->data.clear();
    const bool telnet = std::string(name).rfind("rfc2217", 0) == 0;
    const Bytes ack = telnet ? Escaped(AckFrame(0x00)) : AckFrame(0x00);
    server->onData = {ack};  // the go-ahead, once the command is on the line
    const Bytes data(2000, 0x5A);
    // 15 packets of 128 bytes and one of 80, each with 11 bytes of frame, at 9600 bit/s.
    const size_t frames = 2000 + 16 * 11;
    const uint32_t wireMs = static_cast<uint32_t>(frames * 11 * 1000 / 9600);
    const uint32_t start = platform.clock.now();
    // The module answers once the last packet has crossed, during the settle.
    server->later = ack;
    server->laterAtMs = start + wireMs + 1000;
    EXPECT_EQ(KelDownElfData(handle, 0xFFFFFFFF, 0x1000, data.data(), 2000, 0, nullptr), 0);
    const uint32_t elapsed = platform.clock.now() - start;
    EXPECT_GE(elapsed, wireMs + 100 + 5000);
    EXPECT_LE(elapsed, wireMs + 100 + 5000 + 40);
    KelCloseDeviceEx(handle);
    handle = nullptr;
    ports.Release(kSocket);
  }
}

TEST(NetworkPortName, ParsesHostsAndPortsOfBothSchemes) {
  const struct {
    const char* name;
    NetworkPortKind kind;
    const char* host;
    const char* service;
  } cases[] = {
      {"tcp://127.0.0.1:4001", NetworkPortKind::kRawTcp, "127.0.0.1", "4001"},
      {"rfc2217://door-7.example:2217", NetworkPortKind::kRfc2217, "door-7.example", "2217"},
      {"rfc2217://[::1]:65535", NetworkPortKind::kRfc2217, "::1", "65535"},
  };
  for (const auto& c : cases) {
    NetworkPortName parsed;
    ASSERT_TRUE(ParseNetworkPortName(c.name, &parsed)) << c.name;
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_STREQ(parsed.host, c.host);
    EXPECT_STREQ(parsed.service, c.service);
  }
  EXPECT_FALSE(HasNetworkScheme("/dev/ttyUSB0"));
  EXPECT_FALSE(HasNetworkScheme("TCP://x:1"));
}

}  // namespace
}  // namespace morvex::os
