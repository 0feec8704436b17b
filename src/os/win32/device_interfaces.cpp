// No device-interface enumeration is built for this system yet: every list is empty.
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

class NoDeviceInterfaces final : public DeviceInterfaces {
 public:
  OsHandle OpenList(const InterfaceClass&) override { return kInvalidHandle; }
  MemberResult Member(OsHandle, uint32_t) override { return MemberResult::kNoMoreItems; }
  bool MemberPath(OsHandle, uint32_t, char*, size_t) override { return false; }
  void CloseList(OsHandle) override {}
  OsHandle OpenPath(const char*) override { return kInvalidHandle; }
};

}  // namespace

DeviceInterfaces& SetupInterfaces() {
  static NoDeviceInterfaces interfaces;
  return interfaces;
}

}  // namespace morvex::os::win32
