/*
 * Builds, frames and unpacks packets in buffers the caller owns. For sending, a body is staged
 * with room for its checksum, and framing puts the address in front and the real sum in that room;
 * a block of data can also be framed directly, without staging. For receiving, a block is unpacked
 * either by its total length with the checksum verified, or by its length field alone. The
 * functions that report a length through a pointer zero it before they look at the data, so a
 * refusal leaves 0 there.
 */
#include "protocol/packet.h"

#include <cstring>

namespace morvex {
namespace {

constexpr int kAddressOffset = 2;
constexpr int kIdentifierOffset = 6;  // where the body starts inside a frame
constexpr int kChecksumLength = 2;

void PutBigEndian16(uint8_t* out, unsigned value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void PutAddress(uint8_t* frame, uint32_t address) {
  frame[0] = kHeader0;
  frame[1] = kHeader1;
  for (int i = 0; i < 4; ++i) {
    // The shifts are 24, 16, 8 and 0, so 0x11223344 goes out as 11 22 33 44.
    frame[kAddressOffset + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  }
}

unsigned Sum16(const uint8_t* bytes, int count) {
  unsigned sum = 0;
  for (int i = 0; i < count; ++i)
    sum += bytes[i];
  return sum & 0xFFFFu;
}

bool HasHeader(const uint8_t* frame) {
  return frame[0] == kHeader0 && frame[1] == kHeader1;
}

}  // namespace

int BuildPacketBody(uint8_t* body, int identifier, int payloadLength, const uint8_t* payload) {
  if (body == nullptr || payloadLength < 0 || payloadLength > kMaxBuildPayload) return 0;
  if (identifier != kPidCommand && identifier != kPidData && identifier != kPidEndData) return 0;
  body[0] = static_cast<uint8_t>(identifier);
  PutBigEndian16(body + 1, static_cast<unsigned>(payloadLength + kChecksumLength));
  if (payload == nullptr) return 0;
  std::memcpy(body + 3, payload, static_cast<size_t>(payloadLength));
  // The two checksum bytes are counted but not written. A payload of 4 gives length field 6, 7
  // bytes written and a result of 9, the same as BodySize returns.
  return payloadLength + 5;
}

int FramePacket(uint32_t address, const uint8_t* body, int bodySize, uint8_t* frame,
                int* frameLength) {
  if (frameLength == nullptr) return 0;
  *frameLength = 0;
  if (body == nullptr || frame == nullptr || bodySize > kMaxFrameBodySize) return 0;
  // Not even identifier and length field: nothing to frame.
  if (bodySize < 3) return 0;
  PutAddress(frame, address);
  // The body's last two bytes are only room and are not read. A bodySize of 9 copies and sums 7
  // bytes, puts the sum at frame offset 13 and gives a 15-byte frame.
  const int summed = bodySize - kChecksumLength;
  std::memcpy(frame + kIdentifierOffset, body, static_cast<size_t>(summed));
  PutBigEndian16(frame + kIdentifierOffset + summed, Sum16(body, summed));
  *frameLength = bodySize + 6;
  return 1;
}

int FrameLargePacket(uint32_t address, int identifier, const uint8_t* data, int dataLength,
                     uint8_t* frame, int* frameLength) {
  if (frame == nullptr || frameLength == nullptr) return 0;
  *frameLength = 0;
  const int copied = dataLength > 0 ? dataLength : 0;
  if (copied > 0 && data == nullptr) return 0;
  PutAddress(frame, address);
  frame[kIdentifierOffset] = static_cast<uint8_t>(identifier);
  PutBigEndian16(frame + 7, static_cast<unsigned>(dataLength + kChecksumLength));
  if (copied > 0) std::memcpy(frame + kHeaderLength, data, static_cast<size_t>(copied));
  // The sum starts at the identifier and takes in the length field; the header and address stay
  // outside it.
  const int summed = 3 + copied;
  PutBigEndian16(frame + kIdentifierOffset + summed, Sum16(frame + kIdentifierOffset, summed));
  *frameLength = copied + kFrameOverhead;
  return 1;
}

int VerifyFrame(const uint8_t* frame, int frameLength, uint8_t* body, int* bodyLength) {
  if (bodyLength == nullptr) return 0;
  *bodyLength = 0;
  if (frame == nullptr || body == nullptr) return 0;
  // Shorter than header + address + identifier + length + checksum cannot hold a body.
  if (frameLength < kFrameOverhead || frameLength > kMaxFrameLength) return 0;
  if (!HasHeader(frame)) return 0;
  // Takes off the 6 bytes of header and address and the 2 of checksum, so a 15-byte frame yields
  // 7. The size comes from frameLength, not from the length field.
  const int copied = frameLength - 8;
  std::memcpy(body, frame + kIdentifierOffset, static_cast<size_t>(copied));
  const unsigned sent =
      (static_cast<unsigned>(frame[frameLength - 2]) << 8) | frame[frameLength - 1];
  if (Sum16(body, copied) != sent) return 0;
  *bodyLength = copied;
  return 1;
}

int ExtractBody(const uint8_t* frame, int frameLength, uint8_t* body, int* bodyLength) {
  if (bodyLength == nullptr) return 0;
  *bodyLength = 0;
  if (frame == nullptr || body == nullptr || frameLength < kHeaderLength) return 0;
  if (!HasHeader(frame)) return 0;
  const int length = (frame[7] << 8) | frame[8];
  if (length < kChecksumLength) return 0;  // a negative payload: no frame at all
  // The field counts payload and checksum; taking off the 2 checksum bytes and adding 3 for
  // identifier and length field gives length + 1. A field of 6 copies 7 bytes and needs a block of
  // at least 13, so the checksum itself may be absent.
  const int copied = length + 1;
  if (copied > kBodyBufferSize || kIdentifierOffset + copied > frameLength) return 0;
  std::memcpy(body, frame + kIdentifierOffset, static_cast<size_t>(copied));
  *bodyLength = copied;
  return 1;
}

int BodySize(const uint8_t* body) {
  return body == nullptr ? 0 : LengthField(body) + 3;
}

int LengthField(const uint8_t* body) {
  return body == nullptr ? 0 : (body[1] << 8) | body[2];
}

}  // namespace morvex
