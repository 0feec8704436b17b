// The POSIX backends, one per concern; NativePlatform() gathers them.
#pragma once

#include "os/platform.h"

namespace morvex::os::posix {

Clock& MonotonicClock();
Language& EnvironmentLanguage();
SerialPorts& TtySerialPorts();
// The ttys, and network ports where MORVEX_COM<n> names one (tcp:// or rfc2217://).
SerialPorts& NamedSerialPorts();
Handles& FdHandles();
TraceOutput& StderrTrace();
DeviceInterfaces& SetupInterfaces();
UsbDriver& DriverPipes();
MassStorage& ScsiPassThrough();
Progress& ProgressTarget();
Display& WindowDisplay();

// Handles::Close calls this before closing any fd: a serial port's state (read-ahead,
// time-outs, exclusive mode) must not outlive it, nor pass to the next file given that fd.
void ReleaseSerialPort(OsHandle handle);
// The same for a network port, whose connection it also closes: true when `handle` was one.
bool ReleaseNetworkPort(OsHandle handle);

}  // namespace morvex::os::posix
