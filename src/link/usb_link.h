// The maker's USB driver link: counting modules and the block operations other parts of the
// library use for raw data (their result values are the link's own, returned unchanged).
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"

namespace morvex {

// Present modules behind the driver, 0 to 127.
int UsbCountDevices();

}  // namespace morvex
