// The finger names of the interface ("right-index-finger", ...; "any" only where stated).
#pragma once

#include <string>

namespace morvexd {

constexpr const char* kAnyFinger = "any";

// One of the ten fingers (not "any").
bool IsFingerName(const std::string& name);

}  // namespace morvexd
