// The person at the sensor of morvex-sim: places a finger, keeps it there until a capture
// has taken it, lifts it, and places it again `delayMs` later (at once for 0). A host that
// waits for the finger to be lifted between two captures thus sees one empty sensor.
// Commands with which the module waits for a finger itself (automatic enrolment and
// search, enrol, identify) are held back while no finger lies there, as a real module keeps
// waiting, until it arrives or the module's own wait (`waitMs`) is over; the module then
// answers "no finger", within the host's time limit for the command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "virtual_module.h"

namespace morvex::sim {

class Hand {
 public:
  // `stays`: the finger is never lifted (a person resting it on the sensor). `waitMs`: how
  // long the module's own procedures wait for a finger.
  Hand(int finger, int64_t delayMs, bool stays, int64_t waitMs, int64_t nowMs);

  // The finger the person holds (0: none); a new finger is placed after the delay.
  void SetFinger(int finger, int64_t nowMs);

  // Before the host's bytes reach the module: puts the finger on the sensor or takes it off.
  // Returns how many of the bytes may go to the module now; the rest (from a command that
  // waits for a finger) are held by the caller and offered again later.
  size_t BeforeBytes(const uint8_t* data, size_t length, int64_t nowMs, VirtualModule* module);
  // After the module has run them: a capture that took the finger makes the person lift it.
  void AfterBytes(VirtualModule* module);

  bool Holding() const { return holding_; }
  // Milliseconds until something changes for held bytes; -1 when nothing is held.
  int WaitMs(int64_t nowMs) const;

 private:
  bool FingerDown(int64_t nowMs);
  void OnFrameStart(int64_t nowMs, VirtualModule* module);

  int finger_;
  int64_t delayMs_;
  bool stays_;
  int64_t waitMs_;
  bool placed_;
  bool liftSeen_ = false;  // the host has seen the sensor empty since the last lift
  int64_t placeAtMs_;
  int capturesSeen_ = 0;
  uint8_t window_[10] = {};  // the last bytes of the host, for the opcode of a command frame
  bool holding_ = false;
  int64_t holdEndsMs_ = 0;
};

}  // namespace morvex::sim
