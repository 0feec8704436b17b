// Names under which the serial backends find COM<n>: pure formatting, testable on any build.
#pragma once

#include <cstddef>

namespace morvex::os {

// The Windows device name of COM<portNumber>: "COM9" for 1 to 9, the device-namespace form
// "\\.\COM10" from 10 on (the plain form reaches only COM1..COM9). 1 when it fit `capacity`
// bytes with its terminator, 0 otherwise or for a port number below 1.
int FormatWin32ComName(int portNumber, char* name, size_t capacity);

// POSIX: the environment variable naming the device of COM<portNumber> ("MORVEX_COM3"), and
// the device used when it is not set ("/dev/ttyS2": COM1 is the first UART). 1 or 0 as above.
int FormatComVariableName(int portNumber, char* name, size_t capacity);
int FormatDefaultComPath(int portNumber, char* path, size_t capacity);

}  // namespace morvex::os
