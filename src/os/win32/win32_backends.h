// The Win32 backends, one per concern; NativePlatform() gathers them.
#pragma once

#include "os/platform.h"

namespace morvex::os::win32 {

Clock& TickClock();
Language& SystemLanguage();
SerialPorts& CommPorts();
// The COM ports, and network ports where MORVEX_COM<n> names one (tcp:// or rfc2217://).
SerialPorts& NamedSerialPorts();
// Closes a network port's connection: true when `handle` was one (it is then closed).
bool ReleaseNetworkPort(OsHandle handle);
Handles& KernelHandles();
TraceOutput& DialogTrace();
DeviceInterfaces& SetupInterfaces();
UsbDriver& DriverPipes();
MassStorage& ScsiPassThrough();
Progress& ProgressTarget();
Display& WindowDisplay();

}  // namespace morvex::os::win32
