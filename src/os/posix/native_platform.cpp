/*
 * Gathers the POSIX backends into one Platform; the initialiser is positional, so its order must
 * match the order of Platform's members.
 */
#include "os/posix/posix_backends.h"

namespace morvex::os {

Platform NativePlatform() {
  return Platform{&posix::MonotonicClock(),   &posix::EnvironmentLanguage(),
                  &posix::NamedSerialPorts(), &posix::FdHandles(),
                  &posix::StderrTrace(),      &posix::SetupInterfaces(),
                  &posix::DriverPipes(),      &posix::ScsiPassThrough(),
                  &posix::ProgressTarget(),   &posix::WindowDisplay()};
}

}  // namespace morvex::os
