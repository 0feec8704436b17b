// What the firmware download tests share: image bytes in which a lost, repeated or misplaced
// byte shows, the module's word order of a code image, and the positions a progress target saw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fake_devices.h"

namespace morvex::test {

inline std::vector<uint8_t> Pattern(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
  return bytes;
}

// Every 16-bit word with its two bytes exchanged; an odd last byte stays.
inline std::vector<uint8_t> WordSwapped(std::vector<uint8_t> bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

inline std::vector<int> PositionsSeen(const FakeProgress& progress) {
  std::vector<int> positions;
  for (const auto& entry : progress.positions)
    positions.push_back(entry.second);
  return positions;
}

}  // namespace morvex::test
