/*
 * Feeds host bytes to the virtual module one at a time and queues what the module answers, each
 * byte with the fake-clock millisecond at which it becomes due. TakeByte drains that queue from
 * the front, and OnPurge discards its front bytes that are already due. Pacing carries over from
 * one answer to the next through the last due time and a remainder in microseconds.
 */
#include "module_peer.h"

namespace morvex::test {
namespace {

constexpr uint8_t kPidCommand = 0x01;
constexpr uint64_t kMicrosPerSecond = 1000000;
constexpr uint64_t kMicrosPerMs = 1000;

// Tick counts wrap; compare them by their signed difference.
bool NotAfter(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) <= 0;
}

}  // namespace

void ModulePeer::OnHostByte(uint8_t byte, uint32_t nowMs) {
  // The gap is noticed when the next byte comes, and before that byte is handed over, so it isn't
  // lost with the partial frame. A pause of exactly frameGapMs_ is still no time-out.
  if (heardHost_ && nowMs - lastHostByteMs_ > frameGapMs_) module_->OnLineIdle();
  heardHost_ = true;
  lastHostByteMs_ = nowMs;
  Queue(module_->OnSerialBytes(&byte, 1), nowMs);
}

void ModulePeer::Queue(const sim::Bytes& bytes, uint32_t nowMs) {
  if (bytes.empty()) return;
  uint32_t start = nowMs + latencyMs_;
  const bool lineBusy = !out_.empty() && NotAfter(start, lastDueMs_);
  if (bytesPerSecond_ == 0) {
    for (uint8_t value : bytes)
      out_.push_back({value, start});
    lastDueMs_ = start;
    return;
  }
  // Paced: each byte takes its time on the line after the one before it.
  if (lineBusy) {
    start = lastDueMs_;
  } else {
    pacingRemainderUs_ = 0;
  }
  const uint64_t byteUs = kMicrosPerSecond / bytesPerSecond_;
  for (uint8_t value : bytes) {
    // Whole milliseconds move the due time and the rest is kept, so rounding doesn't add up: at
    // 960 bytes per second byteUs is 1041, and the 25th byte comes 2 ms after the 24th instead of
    // 1.
    pacingRemainderUs_ += byteUs;
    start += static_cast<uint32_t>(pacingRemainderUs_ / kMicrosPerMs);
    pacingRemainderUs_ %= kMicrosPerMs;
    out_.push_back({value, start});
  }
  lastDueMs_ = start;
}

void ModulePeer::OnPurge(uint32_t nowMs) {
  while (!out_.empty() && NotAfter(out_.front().dueMs, nowMs))
    out_.pop_front();
}

bool ModulePeer::TakeByte(uint32_t nowMs, uint8_t* byte, uint32_t* nextDueMs) {
  if (out_.empty()) {
    *nextDueMs = UINT32_MAX;
    return false;
  }
  if (!NotAfter(out_.front().dueMs, nowMs)) {
    *nextDueMs = out_.front().dueMs;
    return false;
  }
  *byte = out_.front().value;
  out_.pop_front();
  return true;
}

std::vector<sim::Frame> SendCommand(sim::VirtualModule& module, const sim::Bytes& payload,
                                    uint32_t address) {
  const sim::Bytes frame = sim::EncodeFrame(address, kPidCommand, payload);
  return SplitFrames(module.OnSerialBytes(frame.data(), frame.size()));
}

std::vector<sim::Frame> SplitFrames(const sim::Bytes& bytes) {
  std::vector<sim::Frame> frames;
  sim::FrameParser parser;
  parser.Feed(bytes.data(), bytes.size(), &frames);
  return frames;
}

}  // namespace morvex::test
