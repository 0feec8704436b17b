// The wire time of the serial line, so that the virtual module is no faster than a real one:
// in each direction the bytes cross one after the other, each in one character time (start,
// data, parity and stop bits at the line rate), against an absolute schedule so that late
// wake-ups do not add up. Times are nanoseconds on any monotonic clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_codec.h"

namespace morvex::sim {

// One direction of the line. A run of bytes starts crossing when the previous one has crossed
// or at its own start time, whichever is later; byte k of a run has crossed at
// start + (k + 1) character times.
class WireSchedule {
 public:
  // The rate in bit/s and the bits of one character; a rate of 0 makes every byte cross at
  // once. Takes effect for the next run.
  void SetLine(uint32_t bitRate, int bitsPerCharacter);
  // Appends `count` bytes that may start no earlier than `startNs`; returns when the last of
  // them has crossed.
  int64_t Append(size_t count, int64_t startNs);
  // When byte `index` (counted over the schedule's life) has crossed.
  int64_t CrossedAt(uint64_t index) const;
  uint64_t appended() const { return appended_; }

 private:
  uint32_t bitRate_ = 0;
  int bits_ = 0;
  uint32_t runBitRate_ = 0;
  int runBits_ = 0;
  int64_t runStartNs_ = 0;
  uint64_t runFirst_ = 0;  // index of the run's first byte
  uint64_t appended_ = 0;
};

// Bytes crossing one direction of the line: each is handed out once it has crossed.
class PacedQueue {
 public:
  void SetLine(uint32_t bitRate, int bitsPerCharacter) { wire_.SetLine(bitRate, bitsPerCharacter); }
  // `count` bytes to cross after `notBeforeNs` (and after those still crossing).
  void Queue(const uint8_t* bytes, size_t count, int64_t notBeforeNs);
  // How many of the bytes not yet handed out have crossed by `nowNs`.
  size_t Due(int64_t nowNs) const;
  // The next byte to hand out; valid while Pending() > 0.
  const uint8_t* Next() const { return pending_.data() + taken_; }
  size_t Pending() const { return pending_.size() - taken_; }
  void Take(size_t count);
  // When the next byte will have crossed; -1 when nothing is pending.
  int64_t NextDueNs() const;

 private:
  WireSchedule wire_;
  Bytes pending_;
  size_t taken_ = 0;
  uint64_t firstIndex_ = 0;  // wire_ index of pending_[0]
};

// Both directions of a paced line as the module sees them: what the host wrote reaches the
// module only once it has crossed, and the module's answer to it crosses only after that.
class PacedLine {
 public:
  void SetLine(uint32_t bitRate, int bitsPerCharacter);

  // The host's `count` bytes, read from its side at `nowNs`: they start crossing then, after
  // the bytes before them.
  void Receive(const uint8_t* bytes, size_t count, int64_t nowNs) {
    in_.Queue(bytes, count, nowNs);
  }
  // The host's bytes that have reached the module by `nowNs`, and taking them.
  size_t Arrived(int64_t nowNs) const { return in_.Due(nowNs); }
  const uint8_t* NextArrived() const { return in_.Next(); }
  void TakeArrived(size_t count) { in_.Take(count); }
  // Host bytes read but not yet at the module: what a receive buffer holds.
  size_t OnTheWay() const { return in_.Pending(); }
  int64_t NextArrivalNs() const { return in_.NextDueNs(); }

  // The module's answer, to cross after `notBeforeNs`.
  void Queue(const Bytes& bytes, int64_t notBeforeNs) {
    out_.Queue(bytes.data(), bytes.size(), notBeforeNs);
  }
  // How many answer bytes not yet handed out have crossed by `nowNs`.
  size_t Due(int64_t nowNs) const { return out_.Due(nowNs); }
  const uint8_t* Next() const { return out_.Next(); }
  size_t Pending() const { return out_.Pending(); }
  void Take(size_t count) { out_.Take(count); }
  int64_t NextDueNs() const { return out_.NextDueNs(); }

 private:
  PacedQueue in_;
  PacedQueue out_;
};

}  // namespace morvex::sim
