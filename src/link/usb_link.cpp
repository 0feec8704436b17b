// The USB driver link's side of the command exchange: a command frame goes out as one command
// write, an answer comes back as one block read whose first bytes are the frame.
#include "link/usb_link.h"

#include <cstring>

#include "link/device_handle.h"
#include "protocol/link_contract.h"
#include "protocol/packet.h"
#include "protocol/trace.h"

namespace morvex {
namespace {

int OpenUsb(MorvexHandle* handleOut, int /*portNumber*/, int /*baudMultiplier*/, int packetSize,
            int deviceIndex) {
  return UsbOpen(handleOut, deviceIndex, packetSize);
}

// Kel_SB's bytes go out unchanged, through the same write that carries command frames.
int UsbWriteRaw(MorvexHandle handle, const uint8_t* data, int length) {
  if (RecordOf(handle) == nullptr || data == nullptr) return 0;
  return UsbCommandWrite(handle, data, length) == kUsbDone ? 1 : 0;
}

// The driver's byte count is not examined: the length stays as asked.
int UsbBlockReadOf(MorvexHandle handle, uint8_t* buffer, int* length, int waitMs) {
  return UsbBlockRead(handle, buffer, *length, waitMs);
}

}  // namespace

int UsbSendPacket(MorvexHandle handle, uint32_t address, const uint8_t* body) {
  uint8_t frame[kFrameBufferSize];
  int frameLength = 0;
  if (!FrameForSend(address, body, frame, &frameLength)) return 0;
  if (RecordOf(handle) == nullptr) return 0;
  TracePacket(frame, frameLength, kSendLabel, kTraceSend);
  return UsbCommandWrite(handle, frame, frameLength) == kUsbDone ? 1 : 0;
}

int UsbReceivePacket(MorvexHandle handle, uint8_t* reply, int readSize, int timeLimitMs) {
  if (reply == nullptr || RecordOf(handle) == nullptr) return 0;
  // A block larger than the staging buffer is never asked for, so never written past it.
  if (readSize > kUsbStagingSize) return 0;
  const int wait = timeLimitMs == 0 ? kUsbRequestWaitMs : timeLimitMs;
  // Cleared for every read: a short read must not leave an earlier answer to be taken as this
  // one.
  uint8_t staging[kUsbStagingSize] = {};
  if (UsbBlockRead(handle, staging, readSize, wait) != kUsbDone) return 0;
  TracePacket(staging, readSize, kReceiveLabel, kTraceReceive);
  // Bounded by the size read, not by the driver's count, which says nothing reliable.
  int bodyLength = 0;
  return ExtractBody(staging, readSize, reply, &bodyLength);
}

const LinkOps kUsbLinkOps = {OpenUsb,        UsbSendPacket, UsbReceivePacket, UsbWriteRaw,
                             UsbBlockReadOf, UsbBlockWrite, UsbHalvedRead,    UsbQuarteredWrite};

}  // namespace morvex
