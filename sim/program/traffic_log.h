// morvex-sim --log: every frame the host sent and the module answered, one line each, as hex
// with the milliseconds since the start. The host's side is logged as the module parsed it:
// only frames whose checksum holds are shown, and of a password command (set and verify)
// only the header and the opcode. Bytes the module skipped or dropped, and frames with a bad
// checksum, are shown as a count alone: they may hold a password frame that a cut frame
// swallowed, however the host's bytes were split.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "frame_codec.h"
#include "virtual_module.h"

namespace morvex::sim {

// Cuts the module's byte stream into frames: header EF 01, address, identifier, length, then
// as many bytes as the length says. Bytes before a header are stray.
class FrameSplitter {
 public:
  // Takes bytes; calls `emit(frame, stray)` for each frame or run of stray bytes completed.
  template <typename Emit>
  void Take(const uint8_t* data, size_t length, Emit emit);

 private:
  Bytes pending_;
};

class TrafficLog {
 public:
  ~TrafficLog();
  // False (after a message) when the file cannot be opened.
  bool Open(const std::string& path, int64_t startMs);
  // One piece of the host's bytes as the module's parser made it (its serial tap).
  void Host(const StreamPiece& piece, int64_t nowMs);
  void Module(const Bytes& bytes, int64_t nowMs);

 private:
  void Write(const char* who, const Bytes& frame, bool stray, int64_t nowMs);
  void WriteHidden(const char* what, size_t length, int64_t nowMs);

  std::FILE* file_ = nullptr;
  int64_t startMs_ = 0;
  FrameSplitter module_;
};

constexpr size_t kFrameHeaderBytes = 9;

template <typename Emit>
void FrameSplitter::Take(const uint8_t* data, size_t length, Emit emit) {
  pending_.insert(pending_.end(), data, data + length);
  for (;;) {
    // A lone 0xEF at the end may still begin a header.
    size_t start = 0;
    while (start < pending_.size() && !(pending_[start] == 0xEF && (start + 1 == pending_.size() ||
                                                                    pending_[start + 1] == 0x01)))
      ++start;
    if (start > 0) {
      emit(Bytes(pending_.begin(), pending_.begin() + static_cast<long>(start)), true);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(start));
    }
    if (pending_.size() < kFrameHeaderBytes) return;
    const size_t total = kFrameHeaderBytes + (static_cast<size_t>(pending_[7]) << 8 | pending_[8]);
    if (pending_.size() < total) return;
    emit(Bytes(pending_.begin(), pending_.begin() + static_cast<long>(total)), false);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(total));
  }
}

}  // namespace morvex::sim
