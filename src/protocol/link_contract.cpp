/*
 * Turns a staged body into a frame ready to send, taking the size from the body's own length
 * field.
 */
#include "protocol/link_contract.h"

#include "protocol/packet.h"

namespace morvex {

int FrameForSend(uint32_t address, const uint8_t* body, uint8_t* frame, int* frameLength) {
  *frameLength = 0;
  if (body == nullptr) return 0;
  const int bodySize = BodySize(body);
  if (bodySize > kBodyBufferSize) return 0;
  if (!FramePacket(address, body, bodySize, frame, frameLength)) return 0;
  // Body sizes 345 and 346 pass FramePacket but give 351 and 352 bytes, so this check is what
  // refuses them.
  if (*frameLength > kMaxFrameLength) {
    *frameLength = 0;
    return 0;
  }
  return 1;
}

}  // namespace morvex
