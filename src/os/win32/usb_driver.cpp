// No USB driver backend is built for this system yet: no request or pipe transfer succeeds.
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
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

}  // namespace morvex::os::win32
