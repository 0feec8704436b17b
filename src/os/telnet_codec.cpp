#include "os/telnet_codec.h"

namespace morvex::os::telnet {
namespace {

// Echo stays refused: it would send the host's own bytes back as if the module had.
bool Accepted(uint8_t option, bool local) {
  if (option == kOptionBinary || option == kOptionSuppressGoAhead) return true;
  // COM port control is taken on this side only: a peer offering it with WILL gets DONT.
  return local && option == kOptionComPort;
}

size_t Put(uint8_t verb, uint8_t option, uint8_t* out) {
  out[0] = kIac;
  out[1] = verb;
  out[2] = option;
  return 3;
}

// A request to enable (WILL for a local option, DO for a remote one) or to disable.
size_t Answer(OptionState* state, bool enable, bool acceptable, uint8_t yes, uint8_t no,
              uint8_t option, uint8_t* reply) {
  if (enable) {
    // An option already on gets no reply; otherwise two ends could go on acknowledging each other
    // forever.
    if (*state == OptionState::kYes) return 0;
    if (*state == OptionState::kWantYes) {
      *state = OptionState::kYes;  // the answer to our own request
      return 0;
    }
    // The state stays as it was, so a repeated request is refused again.
    if (!acceptable) return Put(no, option, reply);
    *state = OptionState::kYes;
    return Put(yes, option, reply);
  }
  // Only an option that was on needs its end confirmed. A refusal of our own request finds
  // kWantYes and is recorded without a reply.
  const bool wasYes = *state == OptionState::kYes;
  *state = OptionState::kNo;
  return wasYes ? Put(no, option, reply) : 0;
}

}  // namespace

// The output needs room for twice the input, the case where every byte is FF: 01 FF 02 becomes 01
// FF FF 02.
size_t EscapeData(const uint8_t* data, size_t length, uint8_t* out) {
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    out[written++] = data[i];
    if (data[i] == kIac) out[written++] = kIac;
  }
  return written;
}

size_t BuildComPortCommand(uint8_t command, const uint8_t* value, size_t valueLength,
                           uint8_t* out) {
  size_t written = 0;
  out[written++] = kIac;
  out[written++] = kSb;
  out[written++] = kOptionComPort;
  out[written++] = command;
  // An unescaped FF in the value would be read as the start of the closing IAC SE. The value 00 00
  // 00 FF takes 5 bytes here, 11 with the framing.
  written += EscapeData(value, valueLength, out + written);
  out[written++] = kIac;
  out[written++] = kSe;
  return written;
}

// Returns how many input bytes were used, stopping after one command so that the caller can act on
// it before the data behind it; call again with the rest. For 41 IAC WILL 00 42 it puts out 41,
// reports the negotiation and returns 4. The state outlives the call, so a command split between
// two reads is still recognised. The output never exceeds the input length.
size_t DecodeStep(Decoder* d, const uint8_t* in, size_t length, uint8_t* out, size_t* outLength,
                  Command* command) {
  *outLength = 0;
  *command = Command{};
  size_t i = 0;
  while (i < length) {
    const uint8_t byte = in[i++];
    switch (d->state) {
      case Decoder::kData:
        if (byte == kIac) {
          d->state = Decoder::kAfterIac;
        } else {
          out[(*outLength)++] = byte;
        }
        break;
      case Decoder::kAfterIac:
        d->state = Decoder::kData;
        if (byte == kIac) {
          out[(*outLength)++] = byte;  // a doubled FF is one data byte
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
          d->verb = byte;
          d->state = Decoder::kAfterVerb;
        } else if (byte == kSb) {
          d->subLength = 0;
          d->subTooLong = false;
          d->state = Decoder::kInSub;
        }
        // Any other command (NOP, GA, BRK, ...) carries nothing for a serial line.
        break;
      case Decoder::kAfterVerb:
        d->state = Decoder::kData;
        command->kind = Command::kNegotiation;
        command->verb = d->verb;
        command->option = byte;
        return i;
      case Decoder::kInSub:
        if (byte == kIac) {
          d->state = Decoder::kInSubAfterIac;
        } else if (d->subLength < kLongestSubnegotiation) {
          d->sub[d->subLength++] = byte;
        } else {
          d->subTooLong = true;
        }
        break;
      case Decoder::kInSubAfterIac:
        if (byte == kIac) {
          d->state = Decoder::kInSub;
          if (d->subLength < kLongestSubnegotiation) {
            d->sub[d->subLength++] = byte;
          } else {
            d->subTooLong = true;
          }
          break;
        }
        // IAC SE ends it; so does any other command, which a broken peer put inside.
        d->state = Decoder::kData;
        // An overlong or empty subnegotiation is dropped whole, and decoding goes on with the
        // bytes after it.
        if (d->subTooLong || d->subLength == 0) break;
        command->kind = Command::kSubnegotiation;
        // This points into the decoder's own buffer, so use it before a later call collects
        // another subnegotiation.
        command->bytes = d->sub;
        command->length = d->subLength;
        return i;
    }
  }
  return i;
}

size_t StartNegotiation(Options* options, uint8_t* out) {
  size_t written = 0;
  options->local[kOptionBinary] = OptionState::kWantYes;
  written += Put(kWill, kOptionBinary, out + written);
  options->remote[kOptionBinary] = OptionState::kWantYes;
  written += Put(kDo, kOptionBinary, out + written);
  options->local[kOptionComPort] = OptionState::kWantYes;
  written += Put(kWill, kOptionComPort, out + written);
  options->remote[kOptionSuppressGoAhead] = OptionState::kWantYes;
  written += Put(kDo, kOptionSuppressGoAhead, out + written);
  return written;
}

bool Agreed(const Options& options) {
  return options.local[kOptionBinary] == OptionState::kYes &&
         options.remote[kOptionBinary] == OptionState::kYes &&
         options.local[kOptionComPort] == OptionState::kYes;
}

size_t AnswerNegotiation(Options* options, uint8_t verb, uint8_t option, uint8_t* reply) {
  switch (verb) {
    // DO and DONT concern options on our side, WILL and WONT those on the peer's, so each pair has
    // its own state table.
    case kDo:
    case kDont:
      return Answer(&options->local[option], verb == kDo, Accepted(option, true), kWill, kWont,
                    option, reply);
    case kWill:
    case kWont:
      return Answer(&options->remote[option], verb == kWill, Accepted(option, false), kDo, kDont,
                    option, reply);
    default:
      return 0;
  }
}

}  // namespace morvex::os::telnet
