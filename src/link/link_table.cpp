/*
 * Finds a link's functions by its type number.
 */
#include "protocol/link_contract.h"

namespace morvex {
namespace {

// The position is the link type, so the order must match the DEVICE_ constants.
const LinkOps* gLinks[] = {&kUsbLinkOps, &kSerialLinkOps, &kUDiskLinkOps};
constexpr int kLinkCount = static_cast<int>(sizeof(gLinks) / sizeof(gLinks[0]));

}  // namespace

const LinkOps* LinkOpsFor(int linkType) {
  if (linkType < 0 || linkType >= kLinkCount) return nullptr;
  return gLinks[linkType];
}

// Keeps a pointer: ops must outlive this object.
ScopedLinkOps::ScopedLinkOps(int linkType, const LinkOps& ops)
    : linkType_(linkType), previous_(gLinks[linkType]) {
  gLinks[linkType] = &ops;
}

ScopedLinkOps::~ScopedLinkOps() {
  gLinks[linkType_] = previous_;
}

}  // namespace morvex
