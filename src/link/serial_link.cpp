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

// Slides a 9-byte window over the stream until it starts with EF 01; it then holds a whole
// header: EF 01, address, identifier, length field. Earlier bytes are dropped.
int HuntHeader(os::OsHandle port, uint8_t* window, int timeLimitMs) {
  std::memset(window, 0, kHeaderLength);
  const uint32_t start = Now();
  for (;;) {
    uint8_t byte = 0;
    const ReadResult got = ReadOne(port, &byte);
    if (got == ReadResult::kPortGone) return 0;
    if (got == ReadResult::kByte) {
      std::memmove(window, window + 1, kHeaderLength - 1);
      window[kHeaderLength - 1] = byte;
      if (window[0] == kHeader0 && window[1] == kHeader1) return 1;
    }
    if (LimitPassed(start, timeLimitMs)) return FailOnTimeLimit(port);
  }
}

// Reads the frame behind its header until 9 + lengthField bytes are in `frame`, counting the
// time limit from `startMs` (the header). A length field of 0 never completes: its bytes are
// read and dropped once the buffer is full, until the limit ends the receive.
int ReadRest(os::OsHandle port, int lengthField, uint8_t* frame, int* count, uint32_t startMs,
             int timeLimitMs) {
  const int wanted = lengthField + kHeaderLength;
  for (;;) {
    if (lengthField > 0 && *count >= wanted) {
      *count = wanted;  // bytes beyond it are the next send's purge's to drop
      return 1;
    }
    uint8_t byte = 0;
    const ReadResult got = ReadOne(port, &byte);
    if (got == ReadResult::kPortGone) return 0;
    if (got == ReadResult::kByte && *count < kMaxFrameLength) frame[(*count)++] = byte;
    if (lengthField > 0 && *count == wanted) return 1;
    if (LimitPassed(startMs, timeLimitMs)) return FailOnTimeLimit(port);
  }
}

int LengthFieldOf(const uint8_t* frame) {
  return (frame[7] << 8) | frame[8];
}

// After a false header (one whose frame failed its check or cannot fit): moves the next
// EF 01 among the bytes already read after it to the front, or a last EF whose 01 may be
// still to come. 0 when there is none.
int SkipToNextHeader(uint8_t* frame, int* count) {
  for (int i = 1; i < *count; ++i) {
    if (frame[i] != kHeader0) continue;
    if (i + 1 < *count && frame[i + 1] != kHeader1) continue;
    std::memmove(frame, frame + i, static_cast<size_t>(*count - i));
    *count -= i;
    return 1;
  }
  return 0;
}

// Reads the header itself to its full 9 bytes: after a resynchronisation it may be short, or
// empty when no other header was among the bytes read. Bytes that cannot begin a header are
// dropped as the first hunt drops them. 0 on the time limit.
int CompleteHeader(os::OsHandle port, uint8_t* frame, int* count, uint32_t startMs,
                   int timeLimitMs) {
  while (*count < kHeaderLength) {
    uint8_t byte = 0;
    const ReadResult got = ReadOne(port, &byte);
    if (got == ReadResult::kPortGone) return 0;
    if (got == ReadResult::kByte) {
      if (*count == 0 && byte != kHeader0) {
        // not the start of a header
      } else if (*count == 1 && byte != kHeader1) {
        *count = byte == kHeader0 ? 1 : 0;
      } else {
        frame[(*count)++] = byte;
      }
    }
    if (*count < kHeaderLength && LimitPassed(startMs, timeLimitMs)) return FailOnTimeLimit(port);
  }
  return 1;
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

  uint8_t frame[kMaxFrameLength];
  if (!HuntHeader(port, frame, timeLimitMs)) return 0;
  // A stray EF 01 ahead of the answer makes a false header that swallows the real one: the
  // hunt goes on from the next header among the bytes already read, or else in the bytes
  // still arriving, within the time left of the rest's limit (never past twice the limit).
  const uint32_t restStart = Now();
  int count = kHeaderLength;
  for (;;) {
    const int lengthField = LengthFieldOf(frame);
    // Such a frame cannot be accepted whatever follows: it is not stored, and the hunt goes on
    // behind its header.
    if (lengthField > kLongestLengthField) {
      if (!SkipToNextHeader(frame, &count)) count = 0;
      if (!CompleteHeader(port, frame, &count, restStart, timeLimitMs)) return 0;
      continue;
    }
    if (!ReadRest(port, lengthField, frame, &count, restStart, timeLimitMs)) return 0;

    TracePacket(frame, count, kReceiveLabel, kTraceReceive);
    int bodyLength = 0;
    if (VerifyFrame(frame, count, reply, &bodyLength)) return 1;
    if (!SkipToNextHeader(frame, &count)) count = 0;
    if (!CompleteHeader(port, frame, &count, restStart, timeLimitMs)) return 0;
  }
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
