#include "server_answer.h"

namespace morvex::cli {
namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;  // WILL, WONT, DO and DONT name an option after them
constexpr unsigned char kSubBegin = 250;
constexpr unsigned char kSubEnd = 240;
constexpr unsigned char kOptionBinary = 0;
constexpr unsigned char kOptionComPort = 44;

// What the server said of each option the open needs.
struct Options {
  bool doBinary = false;
  bool willBinary = false;
  bool doComPort = false;
};

void Note(unsigned char verb, unsigned char option, Options* options, ServerAnswer* answer) {
  answer->telnet = true;
  if (option == kOptionBinary) {
    if (verb == kDont || verb == kWont) answer->binaryRefused = true;
    if (verb == kDo) options->doBinary = true;
    if (verb == kWill) options->willBinary = true;
  } else if (option == kOptionComPort) {
    // WILL and WONT would be the server's own part of the option, which the open never asks.
    if (verb == kDont) answer->comPortRefused = true;
    if (verb == kDo) options->doComPort = true;
  }
}

void AddText(unsigned char byte, std::string* text) {
  if (byte >= 0x20 && byte < 0x7F) {
    *text += static_cast<char>(byte);
  } else if ((byte == '\r' || byte == '\n') && !text->empty() && text->back() != ' ') {
    *text += ' ';
  }
}

}  // namespace

ServerAnswer ReadServerAnswer(const unsigned char* bytes, size_t count) {
  enum class At { kData, kAfterIac, kAfterVerb, kInSub, kInSubAfterIac };
  ServerAnswer answer;
  Options options;
  At at = At::kData;
  unsigned char verb = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char byte = bytes[i];
    switch (at) {
      case At::kData:
        if (byte == kIac) {
          at = At::kAfterIac;
        } else {
          AddText(byte, &answer.text);
        }
        break;
      case At::kAfterIac:
        if (byte == kIac) {
          at = At::kData;  // a data FF, nothing to show
        } else if (byte == kSubBegin) {
          at = At::kInSub;
        } else if (byte >= kWill) {
          verb = byte;
          at = At::kAfterVerb;
        } else {
          answer.telnet = true;  // a command of two bytes (NOP, GA, ...)
          at = At::kData;
        }
        break;
      case At::kAfterVerb:
        Note(verb, byte, &options, &answer);
        at = At::kData;
        break;
      case At::kInSub:
        if (byte == kIac) at = At::kInSubAfterIac;
        break;
      case At::kInSubAfterIac:
        if (byte == kSubEnd) {
          answer.telnet = true;
          at = At::kData;
        } else {
          at = At::kInSub;  // IAC IAC: a data FF inside
        }
        break;
    }
  }
  while (!answer.text.empty() && answer.text.back() == ' ')
    answer.text.pop_back();
  answer.agreed = options.doBinary && options.willBinary && options.doComPort &&
                  !answer.binaryRefused && !answer.comPortRefused;
  return answer;
}

std::string ExplainServerAnswer(const ServerAnswer& answer, bool telnetAsked, bool hungUp,
                                const std::string& hostPort) {
  const bool ownRefusal = hungUp && !answer.text.empty();
  if (telnetAsked && !ownRefusal) {
    if (answer.binaryRefused)
      return hostPort +
             " refuses Telnet binary mode (RFC 856), which the serial line needs: set the "
             "server's port to binary";
    if (answer.comPortRefused)
      return hostPort +
             " refuses the COM-PORT-OPTION (RFC 2217): if it is a raw TCP port, use tcp://" +
             hostPort;
    if (!answer.telnet && !hungUp)
      return "no Telnet answer from " + hostPort + " within " +
             std::to_string(kTelnetAnswerWaitMs / 1000) +
             " s: if it is a raw TCP port, use tcp://" + hostPort;
  }
  return answer.text.empty() ? "" : "the serial server says \"" + answer.text + "\"";
}

}  // namespace morvex::cli
