// The USB mass-storage link: counting modules and the block operations other parts of the
// library use for raw data (their result values are the link's own, returned unchanged).
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"

namespace morvex {

// Modules found by the drive-letter and disk-interface scans together.
int UDiskCountDevices();

}  // namespace morvex
