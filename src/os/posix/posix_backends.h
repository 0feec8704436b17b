// The POSIX backends, one per concern; NativePlatform() gathers them.
#pragma once

#include "os/platform.h"

namespace morvex::os::posix {

Clock& MonotonicClock();
Language& EnvironmentLanguage();
SerialPorts& TtySerialPorts();
Handles& FdHandles();
TraceOutput& StderrTrace();

}  // namespace morvex::os::posix
