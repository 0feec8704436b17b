#include "pacing.h"

namespace morvex::sim {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace

void WireSchedule::SetLine(uint32_t bitRate, int bitsPerCharacter) {
  bitRate_ = bitsPerCharacter > 0 ? bitRate : 0;
  bits_ = bitsPerCharacter;
}

int64_t WireSchedule::CrossedAt(uint64_t index) const {
  // A byte of an earlier run had crossed by the time this run started.
  if (runBitRate_ == 0 || index < runFirst_) return runStartNs_;
  // From the run's start each time, so that no rounding accumulates over a long run.
  const uint64_t characters = index - runFirst_ + 1;
  return runStartNs_ + static_cast<int64_t>(characters * static_cast<uint64_t>(runBits_) *
                                            kNsPerSecond / runBitRate_);
}

int64_t WireSchedule::Append(size_t count, int64_t startNs) {
  if (count == 0) return appended_ == 0 ? startNs : CrossedAt(appended_ - 1);
  const bool idle = appended_ == 0 || CrossedAt(appended_ - 1) <= startNs;
  if (idle || runBitRate_ != bitRate_ || runBits_ != bits_) {
    // A new run: from its own start, or straight after the last byte still crossing.
    runStartNs_ = idle ? startNs : CrossedAt(appended_ - 1);
    runFirst_ = appended_;
    runBitRate_ = bitRate_;
    runBits_ = bits_;
  }
  appended_ += count;
  return CrossedAt(appended_ - 1);
}

void PacedQueue::Queue(const uint8_t* bytes, size_t count, int64_t notBeforeNs) {
  if (count == 0) return;
  if (Pending() == 0) {
    pending_.clear();
    taken_ = 0;
    firstIndex_ = wire_.appended();
  }
  wire_.Append(count, notBeforeNs);
  pending_.insert(pending_.end(), bytes, bytes + count);
}

size_t PacedQueue::Due(int64_t nowNs) const {
  // Crossing times rise with the index: search for the first byte still on its way.
  size_t low = 0;
  size_t high = Pending();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (wire_.CrossedAt(firstIndex_ + taken_ + middle) <= nowNs) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void PacedQueue::Take(size_t count) {
  taken_ += count < Pending() ? count : Pending();
}

int64_t PacedQueue::NextDueNs() const {
  return Pending() == 0 ? -1 : wire_.CrossedAt(firstIndex_ + taken_);
}

void PacedLine::SetLine(uint32_t bitRate, int bitsPerCharacter) {
  in_.SetLine(bitRate, bitsPerCharacter);
  out_.SetLine(bitRate, bitsPerCharacter);
}

}  // namespace morvex::sim
