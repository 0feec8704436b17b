// The operating-system handle as the library stores it.
#pragma once

#include <cstdint>

namespace morvex::os {

// An operating-system handle as the device record stores it. -1 is "not open"; 0 is never
// handed out as an open handle.
using OsHandle = std::intptr_t;
constexpr OsHandle kInvalidHandle = -1;

inline bool IsOpen(OsHandle handle) {
  return handle != 0 && handle != kInvalidHandle;
}

}  // namespace morvex::os
