// A module on a serial line hears the host only at its own speed: at any other rate its
// receiver sees noise, no frame, and it answers nothing.
#pragma once

#include <cstdint>

#include "virtual_module.h"

namespace morvex::sim {

constexpr uint32_t kBaudUnit = 9600;  // the baud register counts in multiples of this

// The rate the module's baud register sets, in bit/s.
uint32_t ModuleLineRate(VirtualModule& module);

// Sets the baud register (1..12); false for any other multiplier.
bool SetBaudMultiplier(VirtualModule& module, int multiplier);

// Whether bytes the host sent at `hostRate` bit/s reach the module as bytes.
bool HearsHostAt(VirtualModule& module, uint32_t hostRate);

}  // namespace morvex::sim
