/*
 * Turns payloads into packets and cuts packets back out of a serial stream or a single block. The
 * stream parser gathers bytes in pending_ across calls, hunts the two header bytes, tests the
 * length field, waits for the whole frame and then decodes it. A frame with a wrong checksum is
 * still delivered, with checksumOk false, so the receiver has to look at that flag. The pointers a
 * tap gets lead into buffers that change afterwards, so they hold only during the call.
 */
#include "frame_codec.h"

#include <algorithm>

#include "protocol/packet.h"

namespace morvex::sim {
namespace {

constexpr size_t kLengthOffset = 7;
constexpr size_t kMinLengthField = 2;  // the checksum alone
// The length field counts payload and checksum together, so the limit is 4096 + 2 = 4098.
constexpr size_t kMaxLengthField = kMaxInPayload + kMinLengthField;

size_t LengthFieldAt(const uint8_t* frame) {
  return static_cast<size_t>(frame[kLengthOffset] << 8 | frame[kLengthOffset + 1]);
}

bool PlausibleLength(size_t lengthField) {
  return lengthField >= kMinLengthField && lengthField <= kMaxLengthField;
}

// A whole frame of 9 + length field bytes at `frame`.
Frame Decode(const uint8_t* frame, size_t lengthField) {
  Frame out;
  out.address = static_cast<uint32_t>(frame[2]) << 24 | static_cast<uint32_t>(frame[3]) << 16 |
                static_cast<uint32_t>(frame[4]) << 8 | frame[5];
  out.identifier = frame[6];
  const size_t payloadLength = lengthField - kMinLengthField;
  out.payload.assign(frame + kHeaderLength, frame + kHeaderLength + payloadLength);
  unsigned sum = 0;
  // The sum starts at the identifier and takes in the length field, but not header or address:
  // identifier 1, length 3 and payload 01 give 1 + 0 + 3 + 1 = 5.
  for (size_t i = 6; i < kHeaderLength + payloadLength; ++i)
    sum += frame[i];
  const size_t end = kHeaderLength + payloadLength;
  const unsigned sent = static_cast<unsigned>(frame[end] << 8 | frame[end + 1]);
  out.checksumOk = (sum & 0xFFFFu) == sent;
  return out;
}

}  // namespace

Bytes EncodeFrame(uint32_t address, uint8_t identifier, const uint8_t* payload, size_t length) {
  Bytes frame(length + kFrameOverhead);
  int frameLength = 0;
  FrameLargePacket(address, identifier, payload, static_cast<int>(length), frame.data(),
                   &frameLength);
  frame.resize(static_cast<size_t>(frameLength));
  return frame;
}

void FrameParser::Feed(const uint8_t* data, size_t length, std::vector<Frame>* frames,
                       const PieceTap* tap) {
  pending_.insert(pending_.end(), data, data + length);
  size_t start = 0;
  size_t skippedFrom = 0;  // the run of skipped bytes not yet shown to the tap
  const auto showSkipped = [&] {
    if (tap != nullptr && start > skippedFrom)
      (*tap)({PieceKind::kSkipped, pending_.data() + skippedFrom, start - skippedFrom, nullptr});
    skippedFrom = start;
  };
  while (true) {
    // Hunt the header; a lone 0xEF at the very end may still become one.
    while (start < pending_.size() &&
           !(pending_[start] == kHeader0 &&
             (start + 1 == pending_.size() || pending_[start + 1] == kHeader1))) {
      ++start;
      ++skipped_;
    }
    if (pending_.size() - start < kHeaderLength) break;
    const size_t lengthField = LengthFieldAt(pending_.data() + start);
    if (!PlausibleLength(lengthField)) {
      // Gives up one byte only, since a real header may begin inside the false one.
      ++start;
      ++skipped_;
      continue;
    }
    // An incomplete frame stays in pending_ for the next Feed; a length field of 3 needs 12 bytes
    // in all.
    if (pending_.size() - start < kHeaderLength + lengthField) break;
    // Skipped bytes go to the tap before the frame that follows them, which keeps the pieces in
    // stream order.
    showSkipped();
    frames->push_back(Decode(pending_.data() + start, lengthField));
    if (tap != nullptr)
      (*tap)({PieceKind::kFrame, pending_.data() + start, kHeaderLength + lengthField,
              &frames->back()});
    start += kHeaderLength + lengthField;
    skippedFrom = start;
  }
  showSkipped();
  // Erased once, after the loop, because `start`, `skippedFrom` and the tap's pointers all refer
  // to the unshifted buffer.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
}

void FrameParser::Drop(const PieceTap* tap) {
  if (tap != nullptr && !pending_.empty())
    (*tap)({PieceKind::kDropped, pending_.data(), pending_.size(), nullptr});
  // Dropped bytes are not added to skipped_.
  pending_.clear();
}

bool ParseBlockFrame(const uint8_t* data, size_t length, Frame* frame) {
  if (length < kHeaderLength || data[0] != kHeader0 || data[1] != kHeader1) return false;
  const size_t lengthField = LengthFieldAt(data);
  if (!PlausibleLength(lengthField) || length < kHeaderLength + lengthField) return false;
  *frame = Decode(data, lengthField);
  return true;
}

}  // namespace morvex::sim
