// The serial link: a module on COM1..COM16 through the platform's serial ports. Frames go out
// as one run of bytes; answers are read byte by byte, hunting the packet header in the stream.
#include "link/serial_link.h"

#include <cstring>

#include "link/device_handle.h"
#include "protocol/link_contract.h"
#include "protocol/packet.h"
#include "protocol/trace.h"

namespace morvex {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 16;
constexpr uint32_t kBaudUnit = 9600;  // the port runs at baudMultiplier x 9600 bit/s
constexpr uint8_t kDataBits = 8;
constexpr uint32_t kReadMsPerByte = 100;    // ReadTotalTimeoutMultiplier
constexpr uint32_t kWriteConstantMs = 100;  // WriteTotalTimeoutConstant
// The largest length field whose frame (9 + length bytes) fits the 350-byte frame buffer.
constexpr int kLongestLengthField = kMaxFrameLength - kHeaderLength;
constexpr int kChecksumBytes = 2;  // the least a length field counts

os::SerialPorts& Ports() {
  return *os::Current().serial;
}

uint32_t Now() {
  return os::Current().clock->TickMs();
}

// Unsigned difference, so a tick counter wrap in between does not matter.
bool LimitPassed(uint32_t startMs, int timeLimitMs) {
  return Now() - startMs > static_cast<uint32_t>(timeLimitMs);
}

void ClosePort(os::OsHandle port) {
  os::Current().handles->Close(port);
}

enum class ReadResult { kByte, kNothing, kPortGone };

// ReadByte's steps on an open port. A port whose error state cannot be cleared is of no
// further use (device gone, line hung up): the receive ends at once instead of spinning on
// failing reads until its time limit.
ReadResult ReadOne(os::OsHandle port, uint8_t* byte) {
  *byte = 0;
  if (!Ports().ClearError(port)) return ReadResult::kPortGone;
  uint32_t count = 0;
  if (Ports().Read(port, byte, &count) && count == 1) return ReadResult::kByte;
  *byte = 0;
  return Ports().ClearError(port) ? ReadResult::kNothing : ReadResult::kPortGone;
}

int FailOnTimeLimit(os::OsHandle port) {
  Ports().ClearError(port);
  return 0;
}

// The bytes of one receive from the first possible header on: a candidate frame and, while it
// is not yet verified, whatever was read behind it. Nothing read is dropped before every
// header it may hold has been tried; bytes that cannot begin a header are.
struct Hunt {
  uint8_t bytes[kMaxFrameLength];
  int count = 0;
};

int LengthFieldOf(const uint8_t* frame) {
  return (frame[7] << 8) | frame[8];
}

// The frame length the candidate at the front announces: 0 while its header is incomplete,
// -1 when no frame with that length field can be accepted (one beyond the 350-byte buffer, or
// too short for a checksum, which a length field of 0 or 1 is).
int AnnouncedLength(const Hunt& hunt) {
  if (hunt.count < kHeaderLength) return 0;
  const int lengthField = LengthFieldOf(hunt.bytes);
  if (lengthField < kChecksumBytes || lengthField > kLongestLengthField) return -1;
  return kHeaderLength + lengthField;
}

// Whether the bytes from `at` on may begin a header: EF 01, or a last EF whose 01 may come.
bool MayStartHeader(const Hunt& hunt, int at) {
  if (hunt.bytes[at] != kHeader0) return false;
  return at + 1 == hunt.count || hunt.bytes[at + 1] == kHeader1;
}

// Drops the candidate at the front: the next possible header among the bytes behind it moves
// to the front, or nothing is left.
void DropCandidate(Hunt* hunt) {
  int at = 1;
  while (at < hunt->count && !MayStartHeader(*hunt, at))
    ++at;
  std::memmove(hunt->bytes, hunt->bytes + at, static_cast<size_t>(hunt->count - at));
  hunt->count -= at;
}

// Appends a byte read from the line. Before a header's first two bytes are in, bytes that
// cannot begin one are dropped, as the header hunt drops them.
void TakeByte(Hunt* hunt, uint8_t byte) {
  if (hunt->count == 0 && byte != kHeader0) return;
  if (hunt->count == 1 && byte != kHeader1) {
    hunt->count = byte == kHeader0 ? 1 : 0;
    return;
  }
  if (hunt->count < kMaxFrameLength) hunt->bytes[hunt->count++] = byte;
}

bool Accept(const uint8_t* frame, int length, uint8_t* reply) {
  TracePacket(frame, length, kReceiveLabel, kTraceReceive);
  int bodyLength = 0;
  return VerifyFrame(frame, length, reply, &bodyLength) == 1;
}

// Tries the candidate at the front once it is whole: 1 accepted, 0 dropped (it failed its
// check or can never be accepted), -1 still incomplete.
int TryCandidate(Hunt* hunt, uint8_t* reply) {
  const int length = AnnouncedLength(*hunt);
  if (length == 0 || length > hunt->count) return -1;
  if (length > 0 && Accept(hunt->bytes, length, reply)) return 1;
  DropCandidate(hunt);
  return 0;
}

// The receive gives up: before it does, every header among the bytes already read is tried,
// since a false candidate (a length field reaching past the real answer, or one that never
// completes) may hide a whole answer behind it. 1 when one was accepted.
int SearchBuffered(Hunt* hunt, uint8_t* reply) {
  while (hunt->count > 0) {
    const int tried = TryCandidate(hunt, reply);
    if (tried == 1) return 1;
    if (tried < 0) DropCandidate(hunt);
  }
  return 0;
}

// The bytes the candidate at the front still needs: the rest of its header, or of its frame.
uint32_t StillNeeded(const Hunt& hunt) {
  const int length = AnnouncedLength(hunt);
  const int total = length > 0 ? length : kHeaderLength;
  return total > hunt.count ? static_cast<uint32_t>(total - hunt.count) : 0;
}

// Reads until a candidate is whole and verified. The first time limit runs from the start
// until a first header is whole, the second from then on, whatever candidates follow it; both
// are checked after every read, with or without a byte.

int ReceiveFrame(os::OsHandle port, uint8_t* reply, int timeLimitMs) {
  Hunt hunt;
  uint32_t since = Now();
  bool headerSeen = false;
  uint32_t told = 0;  // what the port was told is on its way, less what came since
  for (;;) {
    // Once a header says how long its frame is, the port may wait for the rest in one go.
    const uint32_t needed = StillNeeded(hunt);
    if (needed != told) Ports().ExpectBytes(port, needed);
    told = needed;
    uint8_t byte = 0;
    const ReadResult got = ReadOne(port, &byte);
    if (got == ReadResult::kPortGone) return SearchBuffered(&hunt, reply);
    if (got == ReadResult::kByte) {
      TakeByte(&hunt, byte);
      if (told > 0) --told;
    }
    if (!headerSeen && hunt.count >= kHeaderLength) {
      headerSeen = true;
      since = Now();
    }
    for (int tried = TryCandidate(&hunt, reply); tried >= 0; tried = TryCandidate(&hunt, reply)) {
      if (tried == 1) return 1;
    }
    if (LimitPassed(since, timeLimitMs)) {
      FailOnTimeLimit(port);
      return SearchBuffered(&hunt, reply);
    }
  }
}

int SetLine(os::OsHandle port, int baudMultiplier) {
  os::SerialState state;
  if (!Ports().GetState(port, &state)) return 0;
  // Unsigned: an absurd multiplier gives a rate the port refuses, not an overflow.
  state.baudRate = static_cast<uint32_t>(baudMultiplier) * kBaudUnit;
  state.dataBits = kDataBits;
  state.parity = os::Parity::kNone;
  state.stopBits = os::StopBits::kTwo;
  return Ports().SetState(port, state) ? 1 : 0;
}

// The other time-outs stay as the port had them. Without these two no time limit holds: a
// read could wait for a byte for ever.
int SetTimeouts(os::OsHandle port) {
  os::SerialTimeouts timeouts;
  Ports().GetTimeouts(port, &timeouts);
  timeouts.readTotalMultiplierMs = kReadMsPerByte;
  timeouts.writeTotalConstantMs = kWriteConstantMs;
  return Ports().SetTimeouts(port, timeouts) ? 1 : 0;
}

// Every byte must go: one that the write time-out ended unsent would leave the module waiting
// for the rest of a frame, and the command would fail only after its whole receive limit.
int WriteAll(os::OsHandle port, const uint8_t* bytes, int length) {
  if (length <= 0) return 1;
  uint32_t count = 0;
  Ports().WriteBytes(port, bytes, static_cast<uint32_t>(length), &count);
  return count == static_cast<uint32_t>(length) ? 1 : 0;
}

int ComOpen(MorvexHandle* handleOut, int portNumber, int baudMultiplier, int packetSize,
            int /*deviceIndex*/) {
  if (handleOut == nullptr || portNumber < kFirstPort || portNumber > kLastPort) return -1;
  const os::OsHandle port = Ports().Open(portNumber);
  if (!os::IsOpen(port)) return -1;
  Ports().Purge(port, os::kPurgeTxAbort | os::kPurgeRxAbort);
  Ports().Purge(port, os::kPurgeTxClear | os::kPurgeRxClear);
  if (!SetLine(port, baudMultiplier) || !SetTimeouts(port)) {
    ClosePort(port);
    return -1;
  }
  DeviceHandle* record = AllocateRecord(DEVICE_COM, packetSize);
  if (record == nullptr) {
    ClosePort(port);
    return -1;
  }
  record->device = port;
  *handleOut = HandleOf(record);
  Ports().ClearError(port);
  return 0;
}

int ComSendPacket(MorvexHandle handle, uint32_t address, const uint8_t* body) {
  const DeviceHandle* record = RecordOf(handle);
  if (body == nullptr || record == nullptr) return 0;
  const os::OsHandle port = record->device;
  // Whatever the module sent and nobody read must not pass for the answer to this packet.
  Ports().Purge(port, os::kPurgeTxClear | os::kPurgeRxClear);
  uint8_t frame[kFrameBufferSize];
  int frameLength = 0;
  if (!FrameForSend(address, body, frame, &frameLength)) return 0;
  TracePacket(frame, frameLength, kSendLabel, kTraceSend);
  if (!Ports().ClearError(port)) return 0;
  return WriteAll(port, frame, frameLength);
}

int ComReceivePacket(MorvexHandle handle, uint8_t* reply, int /*readSize*/, int timeLimitMs) {
  const DeviceHandle* record = RecordOf(handle);
  if (reply == nullptr || record == nullptr || !os::IsOpen(record->device)) return 0;
  const os::OsHandle port = record->device;
  if (!Ports().ClearError(port)) return 0;

  return ReceiveFrame(port, reply, timeLimitMs);
}

// Kel_SB's bytes go out as the caller framed them.
int ComWriteRaw(MorvexHandle handle, const uint8_t* data, int length) {
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr || data == nullptr) return 0;
  // An answer left unread from an earlier exchange must not be taken as the answer to these
  // bytes. Only the receive side: clearing the transmit side could cut short a frame that an
  // earlier Kel_SB without reply is still sending.
  Ports().Purge(record->device, os::kPurgeRxClear);
  return WriteAll(record->device, data, length);
}

}  // namespace

int ReadByte(os::OsHandle port, uint8_t* byte) {
  if (byte == nullptr) return 0;
  *byte = 0;
  if (!os::IsOpen(port)) return 0;
  return ReadOne(port, byte) == ReadResult::kByte ? 1 : 0;
}

int WriteByte(os::OsHandle port, uint8_t value) {
  if (!os::IsOpen(port)) return 0;
  // A call that reports success but whose time-out ended it with nothing sent is a failure.
  uint32_t count = 0;
  Ports().Write(port, value, &count);
  return count == 1 ? 1 : 0;
}

int ComWaitSent(MorvexHandle handle) {
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr || record->linkType != DEVICE_COM || !os::IsOpen(record->device)) return 0;
  return Ports().Drain(record->device) ? 1 : 0;
}

const LinkOps kSerialLinkOps = {ComOpen, ComSendPacket, ComReceivePacket, ComWriteRaw,
                                nullptr, nullptr,       nullptr,          nullptr};

}  // namespace morvex
