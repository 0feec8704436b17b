// The mass-storage link's transfers: the vendor write and read commands, the split transfers
// of images and code, and the packet operations of the command exchange.
#include "link/udisk_link.h"

#include <cstring>

#include "link/device_handle.h"
#include "protocol/link_contract.h"
#include "protocol/packet.h"
#include "protocol/trace.h"

namespace morvex {
namespace {

constexpr uint8_t kWriteOpcode = 0x86;
constexpr uint8_t kReadOpcode = 0x85;
// The module cannot answer a 1-byte read; such a read asks for 2.
constexpr int kSmallestRead = 2;

uint32_t TimeoutField(int timeLimit) {
  return static_cast<uint32_t>(timeLimit < kUDiskMinTimeLimit ? kUDiskMinTimeLimit : timeLimit);
}

bool SendCommand(os::OsHandle device, uint8_t opcode, os::ScsiDirection direction, uint8_t* buffer,
                 uint32_t length, int timeLimit, uint32_t* transferred) {
  uint8_t cdb[os::kScsiCdbLength] = {opcode};
  *transferred = 0;
  const bool done = os::Current().storage->PassThrough(device, cdb, direction, buffer, length,
                                                       TimeoutField(timeLimit), transferred);
  // A count above the request is the platform's or the module's mistake, not data.
  if (*transferred > length) *transferred = length;
  return done;
}

int UDiskOpenOp(MorvexHandle* handleOut, int, int, int packetSize, int deviceIndex) {
  return UDiskOpen(handleOut, deviceIndex, packetSize);
}

int UDiskSendOp(MorvexHandle handle, uint32_t address, const uint8_t* body) {
  return UDiskSendPacket(handle, address, body, kUDiskMinTimeLimit);
}

int UDiskWriteRaw(MorvexHandle handle, const uint8_t* data, int length) {
  return UDiskWrite(handle, data, length, kUDiskMinTimeLimit) == 0 ? 1 : 0;
}

int UDiskBlockRead(MorvexHandle handle, uint8_t* buffer, int* length, int waitMs) {
  return UDiskRead(handle, buffer, length, waitMs);
}

int UDiskBlockWrite(MorvexHandle handle, const uint8_t* data, int length) {
  return UDiskWrite(handle, data, length, kUDiskMinTimeLimit);
}

}  // namespace

int UDiskWrite(MorvexHandle handle, const uint8_t* data, int length, int timeLimit) {
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr || length < 0 || (data == nullptr && length > 0)) return 1;
  uint32_t transferred = 0;
  // The request only reads the buffer on a data-out command.
  auto* buffer = const_cast<uint8_t*>(data);
  return SendCommand(record->device, kWriteOpcode, os::ScsiDirection::kOut, buffer,
                     static_cast<uint32_t>(length), timeLimit, &transferred)
             ? 0
             : 1;
}

int UDiskRead(MorvexHandle handle, uint8_t* buffer, int* length, int timeLimit) {
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr || length == nullptr) return 1;
  const int asked = *length;
  if (asked < 0 || (buffer == nullptr && asked > 0)) return 1;
  uint32_t transferred = 0;
  bool done = false;
  if (asked == 1) {
    // The wire asks for 2, but the caller's buffer holds only the one byte it asked for.
    uint8_t pair[kSmallestRead] = {};
    done = SendCommand(record->device, kReadOpcode, os::ScsiDirection::kIn, pair, kSmallestRead,
                       timeLimit, &transferred);
    if (transferred > 1) transferred = 1;
    if (transferred == 1) buffer[0] = pair[0];
  } else {
    done = SendCommand(record->device, kReadOpcode, os::ScsiDirection::kIn, buffer,
                       static_cast<uint32_t>(asked), timeLimit, &transferred);
  }
  *length = static_cast<int>(transferred);
  return done ? 0 : 1;
}

// The second half takes the odd byte of an odd length, so every byte is moved, as on the
// USB driver link; even lengths split exactly in two.
int UDiskHalvedRead(MorvexHandle handle, uint8_t* buffer, int length) {
  if (length < 0) return 1;
  const int half = length / 2;
  const int oddByte = length - 2 * half;
  int delivered = half;
  if (UDiskRead(handle, buffer, &delivered, kUDiskMinTimeLimit) != 0) return 1;
  // A first half that brought nothing leaves no image to complete: the link failed.
  if (delivered == 0) return 1;
  // Never more than half came, so the second read ends within `length`.
  int rest = delivered + oddByte;
  return UDiskRead(handle, buffer + delivered, &rest, kUDiskMinTimeLimit);
}

int UDiskHalvedWrite(MorvexHandle handle, const uint8_t* data, int length) {
  if (length < 0) return 1;
  const int half = length / 2;
  if (UDiskWrite(handle, data, half, kUDiskMinTimeLimit) != 0) return 1;
  return UDiskWrite(handle, data + half, length - half, kUDiskMinTimeLimit);
}

// Traces before it looks at the handle, so an unknown link type that the exchange routes
// here still shows its frame.
int UDiskSendPacket(MorvexHandle handle, uint32_t address, const uint8_t* body, int timeLimit) {
  uint8_t frame[kFrameBufferSize];
  int frameLength = 0;
  if (!FrameForSend(address, body, frame, &frameLength)) return 0;
  TracePacket(frame, frameLength, kSendLabel, kTraceSend);
  // The exchange also routes records of no known link here; their handles are not disks.
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr || record->linkType != DEVICE_UDISK) return 0;
  return UDiskWrite(handle, frame, frameLength, timeLimit) == 0 ? 1 : 0;
}

int UDiskReceivePacket(MorvexHandle handle, uint8_t* reply, int readSize, int timeLimit) {
  if (reply == nullptr || readSize < 0 || readSize > kUDiskStagingSize) return 0;
  uint8_t staging[kUDiskStagingSize] = {};
  int received = readSize;
  if (UDiskRead(handle, staging, &received, timeLimit) != 0) return 0;
  int traced = kHeaderLength + (staging[kHeaderLength - 2] << 8 | staging[kHeaderLength - 1]);
  if (traced > kUDiskStagingSize) traced = kUDiskStagingSize;
  TracePacket(staging, traced, kReceiveLabel, kTraceReceive);
  int bodyLength = 0;
  // Only what the request delivered counts as the frame.
  return ExtractBody(staging, received, reply, &bodyLength);
}

const LinkOps kUDiskLinkOps = {UDiskOpenOp,     UDiskSendOp,     UDiskReceivePacket,
                               UDiskWriteRaw,   UDiskBlockRead,  UDiskBlockWrite,
                               UDiskHalvedRead, UDiskHalvedWrite};

}  // namespace morvex
