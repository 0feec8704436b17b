// The SCSI units of this machine that are attached through USB, as sysfs lists them: the only
// units the mass-storage link may open, since its vendor opcodes mean other things to other
// disks (0x85 is a standard pass-through command).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvex::os::posix {

struct ScsiUnit {
  int number;              // N of /dev/sgN
  bool removableOrCdRom;   // the drive-letter phase; the others form the disk-interface phase
  uint32_t driveType;      // kDriveRemovable, kDriveCdRom or kDriveFixed
  std::string devicePath;  // /dev/sgN
};

// Every USB-attached unit under `sysRoot` (normally "/sys"), by number, each once.
std::vector<ScsiUnit> UsbScsiUnits(const std::string& sysRoot = "/sys");

// The units of one phase, in the same order.
std::vector<ScsiUnit> UnitsOfPhase(bool removableOrCdRom);

// Opens a unit's generic SCSI node for the pass-through request; -1 when it does not open
// (a unit without permission is skipped like any other).
intptr_t OpenScsiUnit(const std::string& devicePath);

}  // namespace morvex::os::posix
