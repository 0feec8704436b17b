// The maker's USB driver does not exist on this system: no request or pipe transfer succeeds
// (and no handle of it can be opened, since the enumeration of its class is empty).
#include "os/posix/posix_backends.h"

namespace morvex::os::posix {
namespace {

class NoUsbDriver final : public UsbDriver {
 public:
  bool VendorRequest(OsHandle, uint32_t, const uint8_t*, uint8_t*, uint32_t) override {
    return false;
  }
  bool PipeRead(OsHandle, uint8_t*, uint32_t, uint32_t* count) override {
    *count = 0;
    return false;
  }
  bool PipeWrite(OsHandle, const uint8_t*, uint32_t, uint32_t* count) override {
    *count = 0;
    return false;
  }
};

}  // namespace

UsbDriver& DriverPipes() {
  static NoUsbDriver driver;
  return driver;
}

}  // namespace morvex::os::posix
