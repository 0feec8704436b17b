// morvex-sim --state: the module's flash kept between runs (library, notepad, password,
// address) in a text file. The file holds the password, which the module needs back, so it
// is written for its owner only, and replaced whole so a stop never leaves half a file.
#pragma once

#include <string>

#include "virtual_module.h"

namespace morvex::sim {

enum class StateLoad { kLoaded, kNoFile, kBad };

// Reads `path` into the module; kBad (after a message) for a file that is not a state file.
StateLoad LoadState(const std::string& path, VirtualModule* module);
// False (after a message) when it cannot be written.
bool SaveState(const std::string& path, VirtualModule& module);

}  // namespace morvex::sim
