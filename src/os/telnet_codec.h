// Telnet framing and the COM-PORT-OPTION (RFC 2217) of a serial server, as pure functions on
// bytes: the network serial ports use them on both builds, and the tests drive them directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvex::os::telnet {

constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

constexpr uint8_t kOptionBinary = 0;
constexpr uint8_t kOptionEcho = 1;
constexpr uint8_t kOptionSuppressGoAhead = 3;
constexpr uint8_t kOptionComPort = 44;

// COM-PORT-OPTION commands from the client; the server answers each with the code + 100.
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerAnswer = 100;
// Values of SET-PARITY, SET-STOPSIZE and PURGE-DATA.
constexpr uint8_t kParityNone = 1;
constexpr uint8_t kParityOdd = 2;
constexpr uint8_t kParityEven = 3;
constexpr uint8_t kStopOne = 1;
constexpr uint8_t kStopTwo = 2;
constexpr uint8_t kStopOneAndHalf = 3;
constexpr uint8_t kPurgeReceive = 1;  // what the server received from the line, not yet sent

// The longest subnegotiation kept; a longer one is dropped whole.
constexpr size_t kLongestSubnegotiation = 64;

// Copies `length` data bytes to `out` with every FF doubled; `out` holds 2 x length bytes.
// The bytes written.
size_t EscapeData(const uint8_t* data, size_t length, uint8_t* out);

// IAC SB COM-PORT-OPTION command value IAC SE, FF in the value doubled. `out` holds
// 6 + 2 x valueLength bytes. The bytes written.
size_t BuildComPortCommand(uint8_t command, const uint8_t* value, size_t valueLength, uint8_t* out);

// What the decoder found besides data.
struct Command {
  enum Kind : uint8_t { kNone, kNegotiation, kSubnegotiation } kind = kNone;
  uint8_t verb = 0;    // kNegotiation: kWill, kWont, kDo or kDont
  uint8_t option = 0;  // kNegotiation: the option
  // kSubnegotiation: the bytes between IAC SB and IAC SE (FF undoubled), option first.
  const uint8_t* bytes = nullptr;
  size_t length = 0;
};

// Where a stream stands between two reads: a command may be split anywhere.
struct Decoder {
  enum State : uint8_t { kData, kAfterIac, kAfterVerb, kInSub, kInSubAfterIac } state = kData;
  uint8_t verb = 0;
  bool subTooLong = false;
  size_t subLength = 0;
  uint8_t sub[kLongestSubnegotiation];
};

// Decodes `in` up to the end of the first complete command (or to its end). Data bytes go to
// `out` (which holds `length` bytes), their count to *outLength; a command that completed
// goes to *command (valid until the next call). The bytes of `in` consumed.
size_t DecodeStep(Decoder* decoder, const uint8_t* in, size_t length, uint8_t* out,
                  size_t* outLength, Command* command);

// Each side's view of each option, after RFC 1143 without its queue bits.
enum class OptionState : uint8_t { kNo, kWantYes, kYes };

struct Options {
  OptionState local[256] = {};   // options this side performs (WILL/WONT)
  OptionState remote[256] = {};  // options the server performs (DO/DONT)
};

// The options the client asks for on connecting: binary both ways (so CR and NUL pass
// untouched), the COM-PORT-OPTION, and no go-aheads from the server. Marks them asked in
// `options`; writes their requests to `out` (at least 12 bytes). The bytes written.
size_t StartNegotiation(Options* options, uint8_t* out);

// Whether the server agreed to what the serial line needs: binary both ways and the
// COM-PORT-OPTION performed by this side.
bool Agreed(const Options& options);

// Answers a request of the server's: accepts what StartNegotiation asks for, refuses all
// else (echo included), and answers only what changes an option's state, so that two sides
// never loop. The reply's bytes in `reply` (3 bytes): their count, 0 for none.
size_t AnswerNegotiation(Options* options, uint8_t verb, uint8_t option, uint8_t* reply);

}  // namespace morvex::os::telnet
