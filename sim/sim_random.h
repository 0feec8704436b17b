// A small deterministic generator (SplitMix64): the module's behaviour repeats exactly for a
// given seed, whatever the platform's own generators do.
#pragma once

#include <cstdint>

namespace morvex::sim {

class SimRandom {
 public:
  explicit SimRandom(uint64_t seed = 0) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Range(double low, double high) { return low + (high - low) * Unit(); }
  // Uniform in [0, n); 0 for n == 0.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }

 private:
  uint64_t state_;
};

// Mixes several values into one seed, so each capture or finger gets a stream of its own.
inline uint64_t MixSeed(uint64_t a, uint64_t b) {
  SimRandom mixer(a ^ (b * 0xD1B54A32D192ED03ull));
  return mixer.Next();
}

}  // namespace morvex::sim
