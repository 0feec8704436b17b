// The maker's USB driver link. No driver backend is built yet: no module is ever found, so
// the open fails as it does with the driver absent, and no record of this link can exist.
#include "link/usb_link.h"
#include "link/link_contract.h"
#include "protocol/packet.h"
#include "protocol/trace.h"

namespace morvex {
namespace {

int UsbOpen(MorvexHandle*, int, int, int, int) {
  return -1;
}

int UsbSendPacket(MorvexHandle handle, uint32_t address, const uint8_t* body) {
  uint8_t frame[kFrameBufferSize];
  int frameLength = 0;
  if (!FrameForSend(address, body, frame, &frameLength)) return 0;
  if (RecordOf(handle) == nullptr) return 0;
  TracePacket(frame, frameLength, kSendLabel, kTraceSend);
  return 0;
}

int UsbReceivePacket(MorvexHandle, uint8_t*, int, int) {
  return 0;
}

int UsbWriteRaw(MorvexHandle, const uint8_t*, int) {
  return 0;
}

}  // namespace

int UsbCountDevices() {
  return 0;
}

const LinkOps kUsbLinkOps = {UsbOpen, UsbSendPacket, UsbReceivePacket, UsbWriteRaw,
                             nullptr, nullptr,       nullptr,          nullptr};

}  // namespace morvex
