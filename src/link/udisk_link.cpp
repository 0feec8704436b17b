// The USB mass-storage link. No pass-through backend is built yet: no module is ever found,
// so the open fails as it does with no module attached, and no record of this link exists.
#include "link/udisk_link.h"
#include "link/link_contract.h"
#include "protocol/packet.h"
#include "protocol/trace.h"

namespace morvex {
namespace {

int UDiskOpen(MorvexHandle*, int, int, int, int) {
  return -1;
}

// Frames and traces before it looks at the handle, so an unknown link type that the
// exchange routes here still shows its frame.
int UDiskSendPacket(MorvexHandle handle, uint32_t address, const uint8_t* body) {
  uint8_t frame[kFrameBufferSize];
  int frameLength = 0;
  if (!FrameForSend(address, body, frame, &frameLength)) return 0;
  TracePacket(frame, frameLength, kSendLabel, kTraceSend);
  (void)handle;
  return 0;
}

int UDiskReceivePacket(MorvexHandle, uint8_t*, int, int) {
  return 0;
}

int UDiskWriteRaw(MorvexHandle, const uint8_t*, int) {
  return 0;
}

}  // namespace

int UDiskCountDevices() {
  return 0;
}

const LinkOps kUDiskLinkOps = {UDiskOpen,     UDiskSendPacket, UDiskReceivePacket,
                               UDiskWriteRaw, nullptr,         nullptr,
                               nullptr,       nullptr};

}  // namespace morvex
