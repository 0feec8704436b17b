// The one command cycle that every single-command operation runs: build the payload from the
// opcode and parameters, send it, receive one acknowledge, check it. Each operation still
// checks its own arguments before calling, and decodes its own returned fields.
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"
#include "commands/command_table.h"
#include "protocol/packet.h"

namespace morvex::command {

// KelWriteInfo's page number and 32 page bytes are the most any command carries.
constexpr int kMaxParameterBytes = 33;
constexpr int kNotepadPageBytes = 32;

// Every reply buffer: at least the longest read size, never less than a reply body.
constexpr int kReplyBufferSize = kReadSizeLong;
static_assert(kReplyBufferSize >= kBodyBufferSize, "a reply body must fit");

// Acknowledge bytes counted from the confirmation code (byte 0), as the command table does.
constexpr int kFirstReturnedByte = 1;
// The most returned bytes a reply body can carry after its confirmation code.
constexpr int kMaxReturnedBytes = kBodyBufferSize - kAckDataOffset;  // 346
constexpr int kField16Bytes = 2;
constexpr int kSearchAnswerBytes = 4;  // template found and score

// The parameters after the opcode, in wire order.
struct Parameters {
  uint8_t bytes[kMaxParameterBytes];
  int length;
};

// Appends the low 8 bits of `value`; 0 when full.
int AddByte(Parameters* parameters, int value);
// Appends the low 16 bits of `value`, most significant byte first; 0 when full.
int Add16(Parameters* parameters, int value);
// Appends `count` bytes in array order; 0 when they do not fit.
int AddBytes(Parameters* parameters, const uint8_t* bytes, int count);

// Clears `reply` (kReplyBufferSize bytes), sends opcode and parameters to `address` and
// receives one answer as the row says. -1 the send failed; -2 no acceptable answer; -3 not an
// acknowledge; else the confirmation code. The row's secret bytes are hidden from the trace.
int RunCommand(MorvexHandle handle, uint32_t address, const CommandRow& row,
               const Parameters& parameters, uint8_t* reply);
int RunCommand(MorvexHandle handle, uint32_t address, const CommandRow& row, uint8_t* reply);

// A command with no returned data: its status as RunCommand gives it.
int RunPlain(MorvexHandle handle, uint32_t address, const CommandRow& row);
int RunPlain(MorvexHandle handle, uint32_t address, const CommandRow& row,
             const Parameters& parameters);

// One more answer of the same command into `reply`: -2 none, else as CheckAck.
int ReceiveAck(MorvexHandle handle, const CommandRow& row, uint8_t* reply);

// A code-0 answer too short for the `fieldBytes` returned bytes its command decodes is a
// damaged answer: -2, and the caller writes none of its fields. Other statuses pass unchanged
// (a refusal carries no data and keeps its code).
int RequireReturnedBytes(int status, const uint8_t* reply, int fieldBytes);

// True when `status` came from an answer (fields marked "always" are then written).
bool AnswerArrived(int status);

// Acknowledge bytes k and k + 1 as a 16-bit number, most significant first (0..65535).
int AckField16(const uint8_t* reply, int k);

// A search's answer: the template found (acknowledge bytes 1-2) and, when `score` is not
// null, the score (bytes 3-4).
void DecodeSearchAnswer(const uint8_t* reply, int* templateFound, int* score);

// A search's status after RequireReturnedBytes, with its answer decoded whenever one arrived.
int ReceiveSearchAnswer(int status, const uint8_t* reply, int* templateFound, int* score);

// Copies `count` acknowledge bytes from byte k on into `out`.
void CopyAckBytes(const uint8_t* reply, int k, int count, uint8_t* out);

}  // namespace morvex::command
