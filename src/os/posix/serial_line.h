// Line settings of a tty through termios2, which takes any bit rate (BOTHER). Kept apart
// from <termios.h>, whose struct termios clashes with the kernel's header.
#pragma once

#include "os/platform.h"

namespace morvex::os::posix {

// Rate, data bits (5..8), parity and stop bits of the tty `fd`. false when it is no tty.
bool GetTtyLine(int fd, SerialState* line);
// Sets them, leaving every other setting alone. false for a rate of 0 (which would hang up
// the line), a data bit count outside 5..8, one and a half stop bits, or a refused call.
bool SetTtyLine(int fd, const SerialState& line);
// A tty's whole settings, as the backend last made them (opaque outside serial_line.cpp).
struct TtyLineSettings {
  alignas(8) unsigned char bytes[64];
};
bool SaveTtyLine(int fd, TtyLineSettings* line);
// Puts the settings back when anyone changed them since. false when the tty cannot be read
// or set.
bool KeepTtyLine(int fd, const TtyLineSettings& line);
// The termios code of a standard rate (B57600 for 57600), 0 for any other rate; and back (0 for
// an unknown code). Used where termios2 is missing.
unsigned StandardSpeedCode(uint32_t rate);
uint32_t StandardSpeedRate(unsigned code);
// Nanoseconds one character takes on the line at its rate and framing; 0 when unknown.
int64_t TtyCharacterNs(int fd);

}  // namespace morvex::os::posix
