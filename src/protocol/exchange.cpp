#include "protocol/exchange.h"

#include <cstring>

#include "protocol/link_contract.h"
#include "protocol/packet.h"

namespace morvex {
namespace {

constexpr int kShortestAckLength = 3;  // the code and the two checksum bytes

}  // namespace

int SendPacket(MorvexHandle handle, uint32_t address, const uint8_t* body) {
  const LinkOps* link = LinkOpsFor(HandleLinkType(handle));
  // No link: the mass-storage send frames and traces the packet, then fails on the handle.
  if (link == nullptr) link = &kUDiskLinkOps;
  return link->sendPacket(handle, address, body);
}

int ReceivePacket(MorvexHandle handle, uint8_t* reply, int readSize, int timeLimitMs) {
  const int linkType = HandleLinkType(handle);
  const LinkOps* link = LinkOpsFor(linkType);
  if (link == nullptr) return 0;
  // The USB links leave the finger wait to their blocking device reads.
  if (linkType != DEVICE_COM && timeLimitMs == kSlowWaitMs) timeLimitMs = kUsbSlowWaitStandIn;
  return link->receivePacket(handle, reply, readSize, timeLimitMs);
}

int CheckAck(int expectedIdentifier, const uint8_t* reply) {
  if (reply == nullptr || reply[0] != static_cast<uint8_t>(expectedIdentifier)) return -3;
  if (expectedIdentifier != kPidAck) return 0;
  // An acknowledge too short to hold a confirmation code is malformed, not a success.
  if (LengthField(reply) < kShortestAckLength) return -2;
  return reply[kAckCodeOffset];
}

}  // namespace morvex

extern "C" int MORVEX_CALL Kel_SB(MorvexHandle handle, unsigned int /*nAddr*/,
                                  const unsigned char* frameBytes, int frameLength,
                                  unsigned char* replyData, int* replyDataLength, int wantReply) {
  using namespace morvex;
  if (replyDataLength != nullptr) *replyDataLength = 0;
  if (frameBytes == nullptr || frameLength <= 2 || frameLength > kRawFrameBufferSize) return -1;
  const LinkOps* link = LinkOpsFor(HandleLinkType(handle));
  if (link == nullptr) return -1;

  uint8_t frame[kRawFrameBufferSize];
  std::memcpy(frame, frameBytes, static_cast<size_t>(frameLength));
  if (!link->writeRaw(handle, frame, frameLength)) return -1;
  if (wantReply == 0) return 0;

  uint8_t reply[kBodyBufferSize] = {};
  if (!ReceivePacket(handle, reply, kReadSizeRaw, kCommandWaitMs)) return -2;
  const int status = CheckAck(kPidAck, reply);
  if (status != 0) return status;

  // A length field below 3 carries no data; the count is never negative.
  int returned = LengthField(reply) - 3;
  if (returned <= 0) return 0;
  if (returned > kBodyBufferSize - kAckDataOffset) returned = kBodyBufferSize - kAckDataOffset;
  if (replyDataLength != nullptr) *replyDataLength = returned;
  if (replyData != nullptr) {
    std::memcpy(replyData, reply + kAckDataOffset, static_cast<size_t>(returned));
  }
  return 0;
}
