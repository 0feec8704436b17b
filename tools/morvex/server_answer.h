// What a serial server sent on a fresh connection, read as Telnet (RFC 854): its text, and its
// answers to the options an rfc2217:// open needs. Pure, on bytes already read.
#pragma once

#include <cstddef>
#include <string>

namespace morvex::cli {

// WILL BINARY, DO BINARY (RFC 856), WILL COM-PORT-OPTION (RFC 2217): what the library asks for
// before anything else, sent again to hear the server's answer.
constexpr unsigned char kTelnetRequests[] = {0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x2C};
// The library's wait for that answer; the tool waits as long.
constexpr int kTelnetAnswerWaitMs = 3000;

struct ServerAnswer {
  std::string text;             // printable bytes outside Telnet commands, line ends as spaces
  bool telnet = false;          // at least one whole Telnet command came
  bool binaryRefused = false;   // DONT or WONT BINARY
  bool comPortRefused = false;  // DONT COM-PORT-OPTION
  bool agreed = false;          // DO and WILL BINARY and DO COM-PORT-OPTION, nothing refused
};

// Reads `count` bytes; a command cut off at their end counts as not sent.
ServerAnswer ReadServerAnswer(const unsigned char* bytes, size_t count);

// Why the server at `hostPort` (HOST:PORT) does not take a session, in the tool's words, or ""
// when its bytes say nothing against it. `telnetAsked`: the requests above were sent (an
// rfc2217:// open failed); `hungUp`: the server closed the connection. Text followed by a
// hang-up is the server's own refusal and wins over what its Telnet commands say.
std::string ExplainServerAnswer(const ServerAnswer& answer, bool telnetAsked, bool hungUp,
                                const std::string& hostPort);

}  // namespace morvex::cli
