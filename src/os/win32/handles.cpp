/*
 * Closes a handle by offering it to the network serial ports first; CloseHandle gets only what
 * they do not claim.
 */
#include <windows.h>

#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

class Kernel final : public Handles {
 public:
  void Close(OsHandle handle) override {
    if (!IsOpen(handle) || ReleaseNetworkPort(handle)) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle));
  }
};

}  // namespace

Handles& KernelHandles() {
  static Kernel handles;
  return handles;
}

}  // namespace morvex::os::win32
