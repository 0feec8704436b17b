// The serial link's one-byte transfers: the receive rests on ReadByte, and a download that
// must stop at an exact byte writes with WriteByte.
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"
#include "os/platform.h"

namespace morvex {

// Reads one byte within the port's read time-out (about 100 ms once the link opened it).
// 1 with *byte set; 0 with *byte 0 when nothing came, the read failed or `port` is not open.
int ReadByte(os::OsHandle port, uint8_t* byte);

// Writes one byte. 1 when the system reports the byte written; 0 otherwise, also when the
// port's write time-out ended the write with nothing sent.
int WriteByte(os::OsHandle port, uint8_t value);

// Waits until what was written to a serial handle's port has left it (on a real port, the
// last byte is on the wire), bounded by the wire time of what is still queued. 1 when nothing
// is left, 0 otherwise or for a handle that is no open serial port.
int ComWaitSent(MorvexHandle handle);

}  // namespace morvex
