/*
 * Plays the person's finger around the stream of host bytes. BeforeBytes runs ahead of the module:
 * it finds frame starts in a sliding window, sets the module's finger there, and stops at the
 * opcode of a finger-waiting command while no finger is down. AfterBytes must follow the module's
 * run, because it lifts the finger by comparing capture counts.
 */
#include "hand.h"

#include <cstring>

#include "module_state.h"

namespace morvex::sim {
namespace {

constexpr size_t kOpcodeAt = 9;  // EF 01, address, identifier, length, opcode
constexpr uint8_t kCommandIdentifier = 0x01;

bool WaitsForFinger(uint8_t opcode) {
  switch (opcode) {
    case 0x10:  // Enroll
    case 0x11:  // Identify
    case 0x54:  // AutoLogin
    case 0x55:  // AutoSearch
    case 0x57:  // AutoLoginStabLight
      return true;
    default:
      return false;
  }
}

}  // namespace

Hand::Hand(int finger, int64_t delayMs, bool stays, int64_t waitMs, int64_t nowMs)
    : finger_(finger),
      delayMs_(delayMs),
      stays_(stays),
      waitMs_(waitMs),
      placed_(delayMs == 0),
      placeAtMs_(nowMs + delayMs) {}

void Hand::SetFinger(int finger, int64_t nowMs) {
  // Naming the finger already held changes nothing, so a repeated call does not restart its delay.
  if (finger == finger_) return;
  finger_ = finger;
  placed_ = delayMs_ == 0;
  placeAtMs_ = nowMs + delayMs_;
}

bool Hand::FingerDown(int64_t nowMs) {
  // Time alone does not place a finger: liftSeen_ must be set first, which happens at a frame
  // start.
  if (!placed_ && liftSeen_ && nowMs >= placeAtMs_) placed_ = true;
  return placed_ && finger_ > 0;
}

void Hand::OnFrameStart(int64_t nowMs, VirtualModule* module) {
  const bool down = FingerDown(nowMs);
  module->SetFinger(down ? finger_ : 0);
  if (!down && !liftSeen_) {
    // The host sees the empty sensor from now on; the finger returns after the delay.
    liftSeen_ = true;
    placeAtMs_ = nowMs + delayMs_;
  }
}

size_t Hand::BeforeBytes(const uint8_t* data, size_t length, int64_t nowMs, VirtualModule* module) {
  if (holding_) {
    const bool down = FingerDown(nowMs);
    if (!down && nowMs < holdEndsMs_) return 0;
    module->SetFinger(down ? finger_ : 0);
    holding_ = false;
    return length;
  }
  for (size_t i = 0; i < length; ++i) {
    std::memmove(window_, window_ + 1, sizeof window_ - 1);
    window_[sizeof window_ - 1] = data[i];
    // The finger changes only between frames, never while one is on its way.
    if (window_[sizeof window_ - 2] == 0xEF && window_[sizeof window_ - 1] == 0x01)
      OnFrameStart(nowMs, module);
    const bool commandFrame =
        window_[0] == 0xEF && window_[1] == 0x01 && window_[6] == kCommandIdentifier;
    if (commandFrame && WaitsForFinger(window_[kOpcodeAt]) && !FingerDown(nowMs)) {
      holding_ = true;
      holdEndsMs_ = nowMs + waitMs_;
      // The opcode still goes through, but what follows it waits, so the module's frame stays
      // incomplete. For a 12-byte frame given at once, i is 9: 10 bytes pass and 2 are held.
      return i + 1;
    }
  }
  return length;
}

void Hand::AfterBytes(VirtualModule* module) {
  VirtualModule::State& state = module->state();
  if (state.captures != capturesSeen_ && state.imageValid && placed_ && !stays_) {
    placed_ = false;
    liftSeen_ = false;
  }
  capturesSeen_ = state.captures;
}

int Hand::WaitMs(int64_t nowMs) const {
  if (!holding_) return -1;
  int64_t next = holdEndsMs_;
  // With the hold ending at 5000, the finger due at 2000 and the time 1500, the result is 500.
  if (!placed_ && finger_ > 0 && placeAtMs_ < next) next = placeAtMs_;
  const int64_t left = next - nowMs;
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace morvex::sim
