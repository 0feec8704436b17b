// The tool's reading of a serial server's bytes: why an rfc2217:// open was not taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_answer.h"

namespace morvex::cli {
namespace {

using Bytes = std::vector<unsigned char>;

const std::string kPort = "door-3.lan:4001";
const std::string kBinaryRefused = kPort +
                                   " refuses Telnet binary mode (RFC 856), which the serial line "
                                   "needs: set the server's port to binary";
const std::string kComPortRefused =
    kPort + " refuses the COM-PORT-OPTION (RFC 2217): if it is a raw TCP port, use tcp://" + kPort;
const std::string kNoTelnet =
    "no Telnet answer from " + kPort + " within 3 s: if it is a raw TCP port, use tcp://" + kPort;
const std::string kInUse = "the serial server says \"Port's device already in use\"";

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes Join(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(ToolServerAnswer, EachAnswerGivesItsReason) {
  const Bytes agreeing = {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x2C};
  const struct {
    const char* what;
    Bytes bytes;
    bool telnetAsked;
    bool hungUp;
    std::string why;
    bool agreed;
  } cases[] = {
      {"DONT BINARY", {0xFF, 0xFE, 0x00}, true, false, kBinaryRefused, false},
      {"WONT BINARY", {0xFF, 0xFD, 0x00, 0xFF, 0xFC, 0x00}, true, false, kBinaryRefused, false},
      {"binary refused before the server hangs up",
       {0xFF, 0xFE, 0x00},
       true,
       true,
       kBinaryRefused,
       false},
      {"DONT COM-PORT-OPTION after binary agreed",
       {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFE, 0x2C},
       true,
       false,
       kComPortRefused,
       false},
      {"both refused: binary first",
       {0xFF, 0xFE, 0x2C, 0xFF, 0xFC, 0x00},
       true,
       false,
       kBinaryRefused,
       false},
      {"an agreeing server", agreeing, true, false, "", true},
      {"an agreeing server with requests and a subnegotiation of its own",
       Join({0xFF, 0xFB, 0x03, 0xFF, 0xFA, 0x2C, 0x6B, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xF1},
            agreeing),
       true, false, "", true},
      {"agreement withdrawn", Join(agreeing, {0xFF, 0xFC, 0x00}), true, false, kBinaryRefused,
       false},
      {"IAC doubled in data",
       {0xFF, 0xFF, 0xFE, 0x00, 0xFF, 0xFF, 0xFC, 0x00},
       true,
       false,
       kNoTelnet,
       false},
      {"IAC doubled in a subnegotiation not yet ended",
       {0xFF, 0xFA, 0x2C, 0xFF, 0xFF, 0xF0, 0xFF, 0xFE, 0x00},
       true,
       false,
       kNoTelnet,
       false},
      {"nothing within the wait", {}, true, false, kNoTelnet, false},
      {"a raw port's device talking", Text("READY\r\n"), true, false, kNoTelnet, false},
      {"text, then hang-up", Text("Port's device already in use\r\n"), true, true, kInUse, false},
      {"text and a refusal, then hang-up",
       Join({0xFF, 0xFE, 0x00}, Text("Port's device already in use\r\n")), true, true, kInUse,
       false},
      {"hang-up without a word", {}, true, true, "", false},
      {"a verb cut off before its option", {0xFF, 0xFE}, true, false, kNoTelnet, false},
      {"the agreement cut off",
       {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD},
       true,
       false,
       "",
       false},
      {"a lone IAC", {0xFF}, true, false, kNoTelnet, false},
      // Without the requests (the connection check) only the server's words count.
      {"a refusal not asked for", {0xFF, 0xFE, 0x00}, false, false, "", false},
      {"words without a hang-up", Text("Port's device already in use"), false, false, kInUse,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerAnswer answer = ReadServerAnswer(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(ExplainServerAnswer(answer, c.telnetAsked, c.hungUp, kPort), c.why);
    EXPECT_EQ(answer.agreed, c.agreed);
  }
}

TEST(ToolServerAnswer, TextLeavesTelnetOutAndLineEndsAsSpaces) {
  const Bytes bytes = Join(
      Join({0xFF, 0xFB, 0x01, 0xFF, 0xFA, 0x2C, 'x', 0xFF, 0xF0}, Text("Port's device\r\n\r\n")),
      Join({0xFF, 0xFF, 0x07}, Text("already in use\r\n")));
  EXPECT_EQ(ReadServerAnswer(bytes.data(), bytes.size()).text, "Port's device already in use");
}

}  // namespace
}  // namespace morvex::cli
