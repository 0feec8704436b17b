// VerifyFrame on any bytes the serial link could hand it as one frame, and on frames that
// FramePacket built from the same bytes (which it must accept unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/packet.h"

namespace {

using namespace morvex;

void Require(bool condition) {
  if (!condition) std::abort();
}

// The body buffer is exactly the library's size, so AddressSanitizer sees a write past it.
void CheckReceived(const uint8_t* data, size_t size) {
  std::vector<uint8_t> body(kBodyBufferSize);
  int bodyLength = -1;
  const int frameLength = static_cast<int>(size);
  if (VerifyFrame(data, frameLength, body.data(), &bodyLength)) {
    Require(bodyLength == frameLength - 8 && bodyLength <= kBodyBufferSize);
    Require(std::memcmp(body.data(), data + 6, static_cast<size_t>(bodyLength)) == 0);
  } else {
    Require(bodyLength == 0);
  }
}

// Input: identifier choice, 4 address bytes, then the payload (cut to what a frame may hold).
void CheckRoundTrip(const uint8_t* data, size_t size) {
  constexpr size_t kPrefix = 5;
  if (size < kPrefix) return;
  constexpr uint8_t kIdentifiers[] = {kPidCommand, kPidData, kPidEndData};
  const uint8_t identifier = kIdentifiers[data[0] % 3];
  const uint32_t address =
      (uint32_t{data[1]} << 24) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 8) | data[4];
  // The largest frame a link sends (and the serial link accepts) is kMaxFrameLength.
  constexpr size_t kMaxPayload = kMaxFrameLength - kFrameOverhead;
  const int payloadLength =
      static_cast<int>(size - kPrefix < kMaxPayload ? size - kPrefix : kMaxPayload);

  std::vector<uint8_t> body(kBodyBufferSize);
  const int bodySize = BuildPacketBody(body.data(), identifier, payloadLength, data + kPrefix);
  Require(bodySize == payloadLength + 5 && BodySize(body.data()) == bodySize);

  std::vector<uint8_t> frame(static_cast<size_t>(bodySize) + 6);
  int frameLength = 0;
  Require(FramePacket(address, body.data(), bodySize, frame.data(), &frameLength) == 1);
  Require(frameLength == bodySize + 6);

  std::vector<uint8_t> received(kBodyBufferSize);
  int receivedLength = 0;
  Require(VerifyFrame(frame.data(), frameLength, received.data(), &receivedLength) == 1);
  Require(receivedLength == bodySize - 2);
  Require(std::memcmp(received.data(), body.data(), static_cast<size_t>(receivedLength)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckReceived(data, size);
  CheckRoundTrip(data, size);
  return 0;
}
