// Synthetic fingerprints. Each finger number has its own ridge pattern (arch, loop or whorl,
// its own ridge period and waviness) with ridge endings and forks at places of its own; every
// capture shows it shifted, turned and pressed a little differently, with sensor noise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvex::sim {

constexpr int kImageWidth = 256;
constexpr int kImageHeight = 288;
constexpr size_t kImageBytes = static_cast<size_t>(kImageWidth) * kImageHeight;  // 73728
constexpr uint8_t kSensorBackground = 0xE8;  // an empty sensor reads light grey

// How a finger lies on the sensor for one capture.
struct Placement {
  double shiftX = 0;    // pixels
  double shiftY = 0;    // pixels
  double rotation = 0;  // radians
  double pressure = 1;  // ridge contrast, 1 is normal
  uint64_t noiseSeed = 0;
};

// A placement as a person would put a finger down again: a few pixels and degrees off.
Placement PlacementFromSeed(uint64_t seed);

// Writes the sensor image (kImageBytes, top row first) of `finger` (> 0) placed as given.
void CaptureFinger(int finger, const Placement& placement, uint8_t* image);

// Writes what the sensor sees with nothing on it.
void CaptureEmptySensor(uint64_t noiseSeed, uint8_t* image);

}  // namespace morvex::sim
