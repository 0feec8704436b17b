// Mass-storage units driven with vendor SCSI commands through the pass-through request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/os_handle.h"

namespace morvex::os {

// Drive types of a drive letter, with the values the Windows drive-type query returns.
enum DriveType : uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6,
};

enum class ScsiDirection : uint8_t { kOut = 0, kIn = 1 };

constexpr size_t kScsiCdbLength = 10;

class MassStorage {
 public:
  virtual ~MassStorage() = default;
  // The drive type of `letter` ('C' to 'Z'); never blocks on a device.
  virtual uint32_t DriveTypeOf(char letter) = 0;
  // Opens drive `letter` for reading and writing, shared, existing only; kInvalidHandle on
  // failure. Close with Handles::Close.
  virtual OsHandle OpenDrive(char letter) = 0;
  // One synchronous pass-through request: the 10-byte `cdb`, `length` bytes to or from
  // `buffer`, `timeoutValue` placed in the request's time-out field. True when the request
  // itself succeeded (SCSI status and sense are not examined); *transferred gets the count
  // the request reported, also on failure.
  virtual bool PassThrough(OsHandle device, const uint8_t* cdb, ScsiDirection direction,
                           uint8_t* buffer, uint32_t length, uint32_t timeoutValue,
                           uint32_t* transferred) = 0;
};

}  // namespace morvex::os
