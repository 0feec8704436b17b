/*
 * Closes a handle by its kind: a network port closes its own socket, so ::close must not follow
 * for that number.
 */
#include <unistd.h>

#include "os/posix/posix_backends.h"

namespace morvex::os::posix {
namespace {

class Fds final : public Handles {
 public:
  void Close(OsHandle handle) override {
    if (!IsOpen(handle) || ReleaseNetworkPort(handle)) return;
    ReleaseSerialPort(handle);
    ::close(static_cast<int>(handle));
  }
};

}  // namespace

Handles& FdHandles() {
  static Fds handles;
  return handles;
}

}  // namespace morvex::os::posix
