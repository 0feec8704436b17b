// Mass storage on Linux: the USB-attached removable and CD-ROM SCSI units stand for the drive
// letters C, D, ... in unit order, and every request is an SG_IO on the unit's /dev/sgN.
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cstdint>

#include "os/posix/posix_backends.h"
#include "os/posix/scsi_units.h"

namespace morvex::os::posix {
namespace {

constexpr char kFirstLetter = 'C';
constexpr unsigned char kDriverStatusMask = 0x07;  // the driver's own failure, without "sense"
constexpr uint32_t kMsPerSecond = 1000;

// Windows reads the pass-through block's time-out in seconds, SG_IO in milliseconds: the same
// number must give the same wait on both (2000 is 2000 s), so the finger waits that reach the
// link as its smallest limit are not cut short here only.
uint32_t SgTimeoutMs(uint32_t timeoutSeconds) {
  constexpr uint32_t kLongest = UINT32_MAX;
  return timeoutSeconds > kLongest / kMsPerSecond ? kLongest : timeoutSeconds * kMsPerSecond;
}

bool UnitOfLetter(char letter, ScsiUnit* unit) {
  if (letter < kFirstLetter) return false;
  const std::vector<ScsiUnit> units = UnitsOfPhase(true);
  const size_t index = static_cast<size_t>(letter - kFirstLetter);
  if (index >= units.size()) return false;
  *unit = units[index];
  return true;
}

class GenericScsi final : public MassStorage {
 public:
  uint32_t DriveTypeOf(char letter) override {
    ScsiUnit unit;
    return UnitOfLetter(letter, &unit) ? unit.driveType : kDriveNoRootDir;
  }

  OsHandle OpenDrive(char letter) override {
    ScsiUnit unit;
    return UnitOfLetter(letter, &unit) ? OpenScsiUnit(unit.devicePath) : kInvalidHandle;
  }

  bool PassThrough(OsHandle device, const uint8_t* cdb, ScsiDirection direction, uint8_t* buffer,
                   uint32_t length, uint32_t timeoutValue, uint32_t* transferred) override {
    *transferred = 0;
    sg_io_hdr_t request{};
    request.interface_id = 'S';
    request.dxfer_direction = length == 0                       ? SG_DXFER_NONE
                              : direction == ScsiDirection::kIn ? SG_DXFER_FROM_DEV
                                                                : SG_DXFER_TO_DEV;
    request.cmd_len = kScsiCdbLength;
    request.cmdp = const_cast<unsigned char*>(cdb);
    request.dxfer_len = length;
    request.dxferp = buffer;
    request.timeout = SgTimeoutMs(timeoutValue);
    if (ioctl(static_cast<int>(device), SG_IO, &request) < 0) return false;
    const int resid = request.resid < 0 ? 0 : request.resid;
    *transferred = static_cast<uint32_t>(resid) >= length ? 0 : length - resid;
    // Only the transport is judged; the SCSI status and sense are not, as on Windows.
    return request.host_status == 0 && (request.driver_status & kDriverStatusMask) == 0;
  }
};

}  // namespace

MassStorage& ScsiPassThrough() {
  static GenericScsi storage;
  return storage;
}

}  // namespace morvex::os::posix
