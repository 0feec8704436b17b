// The Telnet framing and COM-PORT-OPTION codec of the network serial ports.
#include <gtest/gtest.h>

#include <vector>

#include "os/telnet_codec.h"

namespace morvex::os::telnet {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the Telnet codec in both directions: what it writes for data, port commands and option
// negotiation, and what it takes out of a received stream. DecodeIn plays the reader: it cuts a
// stream into pieces, runs them through DecodeStep with one decoder, and gathers data and commands
// here separately. Running the same stream with several piece sizes shows that the result does not
// depend on where a read ends. The negotiation test likewise keeps one set of options across its
// steps, so their order matters.
struct Decoded {
  Bytes data;
  std::vector<Bytes> commands;  // negotiations as {verb, option}, subnegotiations as their bytes
};

// Decodes `stream` in pieces of `piece` bytes (0: whole), as reads would deliver it.
Decoded DecodeIn(const Bytes& stream, size_t piece) {
  Decoded got;
  // Lives across all pieces, since a read can end between an IAC and the byte that gives it its
  // meaning.
  Decoder decoder;
  size_t at = 0;
  while (at < stream.size()) {
    size_t length = stream.size() - at;
    if (piece != 0 && length > piece) length = piece;
    size_t used = 0;
    // One step reports at most one command and may stop before the end of the piece, so it is
    // called again with what is left.
    while (used < length) {
      uint8_t out[512];
      size_t outLength = 0;
      Command command;
      used +=
          DecodeStep(&decoder, stream.data() + at + used, length - used, out, &outLength, &command);
      got.data.insert(got.data.end(), out, out + outLength);
      if (command.kind == Command::kNegotiation)
        got.commands.push_back({command.verb, command.option});
      if (command.kind == Command::kSubnegotiation) {
        // Copied at once, because the next step starts with a new Command.
        got.commands.emplace_back(command.bytes, command.bytes + command.length);
      }
    }
    at += length;
  }
  return got;
}

TEST(TelnetCodec, EveryFFIsDoubledOnTheWayOut) {
  const struct {
    Bytes data;
    Bytes wire;
  } cases[] = {
      {{}, {}},
      {{0xFF}, {0xFF, 0xFF}},
      {{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
       {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {{0xFE, 0xFD, 0xFB, 0xF0}, {0xFE, 0xFD, 0xFB, 0xF0}},
  };
  for (const auto& c : cases) {
    // Room for the worst case, in which each byte is doubled; the extra byte keeps the vector from
    // being empty when there is no data.
    Bytes out(2 * c.data.size() + 1);
    out.resize(EscapeData(c.data.data(), c.data.size(), out.data()));
    EXPECT_EQ(out, c.wire);
    // And back, however the wire is cut into reads.
    for (size_t piece : {0, 1, 2, 3}) {
      // With pieces of 1 each doubled FF is split between two reads and still has to come out as
      // one byte.
      EXPECT_EQ(DecodeIn(c.wire, piece).data, c.data) << "pieces of " << piece;
    }
  }
}

TEST(TelnetCodec, CommandsAmidDataAreTakenOutWhereverTheReadsSplitThem) {
  const struct {
    const char* what;
    Bytes wire;
    Bytes data;
    std::vector<Bytes> commands;
  } cases[] = {
      {"negotiation amid a frame",
       {0xEF, 0x01, kIac, kWill, kOptionEcho, 0xFF, 0xFF, 0x07},
       {0xEF, 0x01, 0xFF, 0x07},
       {{kWill, kOptionEcho}}},
      {"an answer whose value holds FF",
       {0x11, kIac, kSb, kOptionComPort, 101, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, kIac, kSe, 0x22},
       {0x11, 0x22},
       {{kOptionComPort, 101, 0x00, 0x00, 0xFF, 0xFF}}},
      {"NOP and go-ahead carry nothing", {0x01, kIac, 241, 0x02, kIac, 249}, {0x01, 0x02}, {}},
      {"two commands back to back",
       {kIac, kDo, kOptionBinary, kIac, kSb, kOptionComPort, 112, 1, kIac, kSe},
       {},
       {{kDo, kOptionBinary}, {kOptionComPort, 112, 1}}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 2, 5}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Decoded got = DecodeIn(c.wire, piece);
      EXPECT_EQ(got.data, c.data);
      EXPECT_EQ(got.commands, c.commands);
    }
  }
}

TEST(TelnetCodec, ASubnegotiationTooLongIsDroppedWholeAndDataGoesOn) {
  Bytes wire = {kIac, kSb, kOptionComPort};
  // Ten bytes more than the longest one allowed, and in pieces of 7, so the limit has to hold
  // across reads.
  wire.insert(wire.end(), kLongestSubnegotiation + 10, 0x41);
  wire.insert(wire.end(), {kIac, kSe, 0x55});
  const Decoded got = DecodeIn(wire, 7);
  EXPECT_TRUE(got.commands.empty());
  // The data after the closing SE comes through, and no shortened command is reported.
  EXPECT_EQ(got.data, Bytes{0x55});
}

TEST(TelnetCodec, ComPortCommandsDoubleFFInTheirValue) {
  const uint8_t baud[4] = {0x00, 0x00, 0xFF, 0xFF};
  // Six bytes frame the value (IAC SB, option, command, IAC SE) and each value byte may double:
  // room for 14, of which this value uses 12.
  Bytes out(6 + 2 * sizeof baud);
  out.resize(BuildComPortCommand(kSetBaudRate, baud, sizeof baud, out.data()));
  EXPECT_EQ(out, (Bytes{kIac, kSb, kOptionComPort, kSetBaudRate, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                        kIac, kSe}));
}

TEST(TelnetCodec, NegotiationAsksForBinaryAndTheComPortAndAnswersOnlyChanges) {
  Options options;
  // Four requests of 3 bytes each make 12.
  Bytes start(16);
  start.resize(StartNegotiation(&options, start.data()));
  EXPECT_EQ(start, (Bytes{kIac, kWill, kOptionBinary, kIac, kDo, kOptionBinary, kIac, kWill,
                          kOptionComPort, kIac, kDo, kOptionSuppressGoAhead}));
  const struct {
    uint8_t verb;
    uint8_t option;
    Bytes reply;
  } steps[] = {
      {kDo, kOptionBinary, {}},                          // the answer to our WILL
      {kWill, kOptionBinary, {}},                        // the answer to our DO
      {kDo, kOptionComPort, {}},                         // accepted: nothing to say
      {kWill, kOptionEcho, {kIac, kDont, kOptionEcho}},  // our own bytes back: no
      {kWont, kOptionEcho, {}},                          // already off: no loop
      {kDo, kOptionEcho, {kIac, kWont, kOptionEcho}},    // we echo nothing either
      {kDo, kOptionSuppressGoAhead, {kIac, kWill, kOptionSuppressGoAhead}},
      {kDo, kOptionSuppressGoAhead, {}},                     // asked twice, answered once
      {kWill, 5, {kIac, kDont, 5}},                          // anything else: refused
      {kDont, kOptionBinary, {kIac, kWont, kOptionBinary}},  // turned off: acknowledged
  };
  // Each step meets the state the earlier ones left. The second DO for suppress-go-ahead gets no
  // reply because the first has already turned the option on.
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.verb) + " " + std::to_string(step.option));
    Bytes reply(3);
    // A reply is one request of 3 bytes or nothing.
    reply.resize(AnswerNegotiation(&options, step.verb, step.option, reply.data()));
    EXPECT_EQ(reply, step.reply);
  }
  EXPECT_EQ(options.local[kOptionComPort], OptionState::kYes);
  // The server refusing the COM-PORT-OPTION after all: off, and nothing to answer.
  Bytes reply(3);
  // The option was on by now, so turning it off is a change and is answered with 3 bytes.
  EXPECT_EQ(AnswerNegotiation(&options, kDont, kOptionComPort, reply.data()), 3u);
  EXPECT_EQ(options.local[kOptionComPort], OptionState::kNo);
  Options fresh;
  // `start` was cut to 12 bytes above, which is just what the requests take.
  StartNegotiation(&fresh, start.data());
  // Here the DONT is itself the answer to the WILL just sent, so a reply would be one too many.
  EXPECT_EQ(AnswerNegotiation(&fresh, kDont, kOptionComPort, reply.data()), 0u);
  EXPECT_EQ(fresh.local[kOptionComPort], OptionState::kNo);
}

}  // namespace
}  // namespace morvex::os::telnet
