#include "os/posix/posix_backends.h"

namespace morvex::os {

Platform NativePlatform() {
  return Platform{&posix::MonotonicClock(), &posix::EnvironmentLanguage(), &posix::TtySerialPorts(),
                  &posix::FdHandles(), &posix::StderrTrace()};
}

}  // namespace morvex::os
