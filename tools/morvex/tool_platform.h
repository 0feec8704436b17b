// What the tool needs from the operating system; one implementation per system.
#pragma once

#include <cstddef>

namespace morvex::cli {

// Takes the terminal's character set from the environment (LC_ALL, LC_CTYPE, LANG).
void PrepareTerminal();

// A status text (code page 936 bytes, zero-terminated) in the terminal's character set,
// zero-terminated within `size` bytes; what cannot be shown becomes '?'.
void StatusTextForTerminal(const char* gbk, char* out, size_t size);

void PauseMs(int milliseconds);

// Whether the system has serial port COM<portNumber> (on Linux the device the library would
// open for it). Does not change the port's settings.
bool SerialPortExists(int portNumber);

}  // namespace morvex::cli
