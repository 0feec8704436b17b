// The module's side of the packet format: framing its own packets (any identifier, payloads
// of any size) and taking frames out of the host's byte stream or blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace morvex::sim {

using Bytes = std::vector<uint8_t>;

// Longest payload the module takes in one frame: a firmware block of 4096 bytes.
constexpr size_t kMaxInPayload = 4096;

struct Frame {
  uint32_t address = 0;
  uint8_t identifier = 0;
  Bytes payload;
  bool checksumOk = false;
};

// EF 01, address, identifier, length, payload, 16-bit sum.
Bytes EncodeFrame(uint32_t address, uint8_t identifier, const uint8_t* payload, size_t length);
inline Bytes EncodeFrame(uint32_t address, uint8_t identifier, const Bytes& payload) {
  return EncodeFrame(address, identifier, payload.data(), payload.size());
}

// What a FrameParser made of the stream, piece by piece in stream order, with the raw bytes
// of each: a frame it took whole, a run of bytes it skipped, a partial frame it dropped.
enum class PieceKind { kFrame, kSkipped, kDropped };
struct StreamPiece {
  PieceKind kind;
  const uint8_t* bytes;
  size_t length;
  const Frame* frame;  // the decoded frame for kFrame, else null
};
using PieceTap = std::function<void(const StreamPiece&)>;

// Takes frames out of a byte stream that may split them anywhere. Bytes before a header are
// skipped; a header with an impossible length field is skipped too and the hunt goes on
// right after its first byte. A tap, when given, sees every byte of the stream exactly once,
// as part of the piece the parser made it.
class FrameParser {
 public:
  void Feed(const uint8_t* data, size_t length, std::vector<Frame>* frames,
            const PieceTap* tap = nullptr);
  // Forgets a partial frame (the line went quiet in the middle of one).
  void Drop(const PieceTap* tap = nullptr);
  bool HasPartial() const { return !pending_.empty(); }
  // Bytes dropped so far because they were no part of a frame.
  size_t skipped() const { return skipped_; }

 private:
  Bytes pending_;
  size_t skipped_ = 0;
};

// The frame a block starts with. False when the block does not start with a whole frame.
bool ParseBlockFrame(const uint8_t* data, size_t length, Frame* frame);

}  // namespace morvex::sim
