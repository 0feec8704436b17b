// The serial link. Placeholder until the COM link lands: ports do not open yet.
#include "link/link_contract.h"
#include "protocol/packet.h"
#include "protocol/trace.h"

namespace morvex {
namespace {

int ComOpen(MorvexHandle*, int, int, int, int) {
  return -1;
}
int ComSendPacket(MorvexHandle, uint32_t, const uint8_t*) {
  return 0;
}
int ComReceivePacket(MorvexHandle, uint8_t*, int, int) {
  return 0;
}
int ComWriteRaw(MorvexHandle, const uint8_t*, int) {
  return 0;
}

}  // namespace

const LinkOps kSerialLinkOps = {ComOpen, ComSendPacket, ComReceivePacket, ComWriteRaw};

}  // namespace morvex
