/*
 * Derives the line rate from the baud multiplier in the module's state; multiplier 6 gives 57600
 * bit/s, and the host is heard at exactly that rate.
 */
#include "line_speed.h"

#include "module_state.h"

namespace morvex::sim {

uint32_t ModuleLineRate(VirtualModule& module) {
  return static_cast<uint32_t>(module.state().baudMultiplier) * kBaudUnit;
}

bool SetBaudMultiplier(VirtualModule& module, int multiplier) {
  constexpr int kLowest = 1;
  constexpr int kHighest = 12;
  // A refused multiplier leaves the old one in force.
  if (multiplier < kLowest || multiplier > kHighest) return false;
  module.state().baudMultiplier = multiplier;
  return true;
}

bool HearsHostAt(VirtualModule& module, uint32_t hostRate) {
  return hostRate == ModuleLineRate(module);
}

}  // namespace morvex::sim
