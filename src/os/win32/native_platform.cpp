/*
 * Gathers the Windows backends by address into one Platform; the initializers are positional, so
 * their order must follow Platform's members.
 */
#include "os/win32/win32_backends.h"

namespace morvex::os {

Platform NativePlatform() {
  return Platform{&win32::TickClock(),     &win32::SystemLanguage(),  &win32::NamedSerialPorts(),
                  &win32::KernelHandles(), &win32::DialogTrace(),     &win32::SetupInterfaces(),
                  &win32::DriverPipes(),   &win32::ScsiPassThrough(), &win32::ProgressTarget(),
                  &win32::WindowDisplay()};
}

}  // namespace morvex::os
