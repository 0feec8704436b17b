#include <cstring>

#include "link/link_contract.h"
#include "protocol/packet.h"

namespace morvex {
namespace {

const LinkOps* gLinks[] = {&kUsbLinkOps, &kSerialLinkOps, &kUDiskLinkOps};
constexpr int kLinkCount = static_cast<int>(sizeof(gLinks) / sizeof(gLinks[0]));

}  // namespace

const LinkOps* LinkOpsFor(int linkType) {
  if (linkType < 0 || linkType >= kLinkCount) return nullptr;
  return gLinks[linkType];
}

ScopedLinkOps::ScopedLinkOps(int linkType, const LinkOps& ops)
    : linkType_(linkType), previous_(gLinks[linkType]) {
  gLinks[linkType] = &ops;
}

ScopedLinkOps::~ScopedLinkOps() {
  gLinks[linkType_] = previous_;
}

int FrameForSend(uint32_t address, const uint8_t* body, uint8_t* frame, int* frameLength) {
  *frameLength = 0;
  if (body == nullptr) return 0;
  const int bodySize = BodySize(body);
  if (bodySize > kBodyBufferSize) return 0;
  if (!FramePacket(address, body, bodySize, frame, frameLength)) return 0;
  if (*frameLength > kMaxFrameLength) {
    *frameLength = 0;
    return 0;
  }
  return 1;
}

}  // namespace morvex
