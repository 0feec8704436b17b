// The Win32 backends, one per concern; NativePlatform() gathers them.
#pragma once

#include "os/platform.h"

namespace morvex::os::win32 {

Clock& TickClock();
Language& SystemLanguage();
SerialPorts& CommPorts();
Handles& KernelHandles();
TraceOutput& DialogTrace();
DeviceInterfaces& SetupInterfaces();
UsbDriver& DriverPipes();
MassStorage& ScsiPassThrough();
Progress& ProgressTarget();
Display& WindowDisplay();

}  // namespace morvex::os::win32
