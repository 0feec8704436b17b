// No pass-through backend is built for this system yet: no drive, no request succeeds.
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

class NoMassStorage final : public MassStorage {
 public:
  uint32_t DriveTypeOf(char) override { return kDriveNoRootDir; }
  OsHandle OpenDrive(char) override { return kInvalidHandle; }
  bool PassThrough(OsHandle, const uint8_t*, ScsiDirection, uint8_t*, uint32_t, uint32_t,
                   uint32_t* transferred) override {
    *transferred = 0;
    return false;
  }
};

}  // namespace

MassStorage& ScsiPassThrough() {
  static NoMassStorage storage;
  return storage;
}

}  // namespace morvex::os::win32
