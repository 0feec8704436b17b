// The serial link's one-byte transfers, on which its packet operations rest and which the
// raw and template test writes use directly.
#pragma once

#include <cstdint>

#include "os/platform.h"

namespace morvex {

// Reads one byte within the port's read time-out (about 100 ms once the link opened it).
// 1 with *byte set; 0 with *byte 0 when nothing came, the read failed or `port` is not open.
int ReadByte(os::OsHandle port, uint8_t* byte);

// Writes one byte. 1 when the system reports success (even if its write time-out ended the
// write) or one byte written; 0 otherwise.
int WriteByte(os::OsHandle port, uint8_t value);

}  // namespace morvex
