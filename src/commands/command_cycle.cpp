/*
 * Packs an opcode and its parameters into a command body, sends it to the addressed module and
 * turns the answer into a status, leaving the reply bytes in the caller's buffer for decoding.
 * RunPlain keeps that buffer to itself and returns the status alone. RequireReturnedBytes belongs
 * between the exchange and the decoding, because AckField16 and CopyAckBytes do no length check of
 * their own.
 */
#include "commands/command_cycle.h"

#include <cstring>

#include "protocol/packet.h"
#include "protocol/trace_mask.h"

namespace morvex::command {
namespace {

constexpr int kOpcodeBytes = 1;
constexpr int kMaxPayloadBytes = kOpcodeBytes + kMaxParameterBytes;
constexpr int kSearchFoundField = 1;
constexpr int kSearchScoreField = 3;
constexpr int kLengthFieldOverhead = 3;

}  // namespace

int AddByte(Parameters* parameters, int value) {
  if (parameters->length >= kMaxParameterBytes) return 0;
  parameters->bytes[parameters->length++] = static_cast<uint8_t>(value);
  return 1;
}

int Add16(Parameters* parameters, int value) {
  // Both bytes go in or neither: with 32 of the 33 bytes used, 32 + 2 exceeds 33 and the length
  // stays as it was.
  if (parameters->length + 2 > kMaxParameterBytes) return 0;
  const auto bits = static_cast<uint32_t>(value);
  parameters->bytes[parameters->length++] = static_cast<uint8_t>(bits >> 8);
  parameters->bytes[parameters->length++] = static_cast<uint8_t>(bits);
  return 1;
}

int AddBytes(Parameters* parameters, const uint8_t* bytes, int count) {
  // A negative count has to be refused here, since the cast to size_t below would turn it into a
  // huge copy.
  if (count < 0 || parameters->length + count > kMaxParameterBytes) return 0;
  std::memcpy(parameters->bytes + parameters->length, bytes, static_cast<size_t>(count));
  parameters->length += count;
  return 1;
}

int RunCommand(MorvexHandle handle, uint32_t address, const CommandRow& row,
               const Parameters& parameters, uint8_t* reply) {
  std::memset(reply, 0, kReplyBufferSize);
  uint8_t payload[kMaxPayloadBytes] = {};
  uint8_t body[kBodyBufferSize] = {};
  payload[0] = row.opcode;
  std::memcpy(payload + kOpcodeBytes, parameters.bytes, static_cast<size_t>(parameters.length));
  if (!BuildPacketBody(body, kPidCommand, kOpcodeBytes + parameters.length, payload))
    return MORVEX_ERR_SEND;
  {
    // The inner block ends the mask's life before the answer is read, so it covers the send alone.
    ScopedTraceSecret secret(row.secretOffset, row.secretLength);
    if (!SendPacket(handle, address, body)) return MORVEX_ERR_SEND;
  }
  return ReceiveAck(handle, row, reply);
}

int RunCommand(MorvexHandle handle, uint32_t address, const CommandRow& row, uint8_t* reply) {
  const Parameters none = {{}, 0};
  return RunCommand(handle, address, row, none, reply);
}

int RunPlain(MorvexHandle handle, uint32_t address, const CommandRow& row) {
  uint8_t reply[kReplyBufferSize];
  return RunCommand(handle, address, row, reply);
}

int RunPlain(MorvexHandle handle, uint32_t address, const CommandRow& row,
             const Parameters& parameters) {
  uint8_t reply[kReplyBufferSize];
  return RunCommand(handle, address, row, parameters, reply);
}

// Does not clear `reply` first, unlike RunCommand, so bytes of the previous answer may remain
// behind a shorter one.
int ReceiveAck(MorvexHandle handle, const CommandRow& row, uint8_t* reply) {
  if (!ReceivePacket(handle, reply, row.readSize, row.timeLimitMs)) return MORVEX_ERR_RECEIVE;
  return CheckAck(kPidAck, reply);
}

// A search decodes 4 bytes, so its length field must be at least 3 + 4 = 7; a 6 turns code 0 into
// -2.
int RequireReturnedBytes(int status, const uint8_t* reply, int fieldBytes) {
  if (status != 0) return status;
  // The length field counts the confirmation code and the two checksum bytes too.
  return LengthField(reply) < kLengthFieldOverhead + fieldBytes ? MORVEX_ERR_RECEIVE : 0;
}

// A nonzero confirmation code and -3 count as arrived too, so ReceiveSearchAnswer writes its
// outputs for them as well.
bool AnswerArrived(int status) {
  return status != MORVEX_ERR_SEND && status != MORVEX_ERR_RECEIVE;
}

int AckField16(const uint8_t* reply, int k) {
  const uint8_t* field = reply + kAckCodeOffset + k;
  return (field[0] << 8) | field[1];
}

int ReceiveSearchAnswer(int status, const uint8_t* reply, int* templateFound, int* score) {
  status = RequireReturnedBytes(status, reply, kSearchAnswerBytes);
  if (AnswerArrived(status)) DecodeSearchAnswer(reply, templateFound, score);
  return status;
}

// `templateFound` must not be null; `score` may be. Bytes 01 2C in a field give 300.
void DecodeSearchAnswer(const uint8_t* reply, int* templateFound, int* score) {
  *templateFound = AckField16(reply, kSearchFoundField);
  if (score != nullptr) *score = AckField16(reply, kSearchScoreField);
}

void CopyAckBytes(const uint8_t* reply, int k, int count, uint8_t* out) {
  std::memcpy(out, reply + kAckCodeOffset + k, static_cast<size_t>(count));
}

}  // namespace morvex::command
