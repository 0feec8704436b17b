/*
 * Finds the USB-attached SCSI units in sysfs and opens their device nodes. UsbScsiUnits scans the
 * scsi_generic class, drops entries without a USB ancestor, classifies the rest and sorts them by
 * number. UnitsOfPhase keeps one side of that list: removable and CD-ROM units, or the fixed ones.
 * It scans again at each call, so an index holds only for the list it was taken from.
 */
#include "os/posix/scsi_units.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/mass_storage.h"

namespace morvex::os::posix {
namespace {

constexpr const char* kGenericPrefix = "sg";
constexpr int kCdRomType = 5;  // SCSI peripheral type of a CD-ROM unit
// Levels from a SCSI unit up to its USB interface are few; the bound keeps a strange tree
// from being walked without end.
constexpr int kMaxAncestors = 16;

bool ReadSmallFile(const std::string& path, char* text, size_t capacity) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  // One byte is kept back for the terminator; longer content is cut off.
  const size_t got = std::fread(text, 1, capacity - 1, file);
  std::fclose(file);
  text[got] = '\0';
  return got > 0;
}

bool ReadNumber(const std::string& path, long* value) {
  char text[32];
  if (!ReadSmallFile(path, text, sizeof text)) return false;
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  // Text after the number, such as a closing newline, is accepted; only text without a leading
  // number fails.
  return end != text;
}

// The last element of a symbolic link's target, or "" when `path` is no link.
std::string LinkLeaf(const std::string& path) {
  char target[512];
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length <= 0) return "";
  target[length] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash == nullptr ? target : slash + 1;
}

// Walks up by "..", which the kernel resolves through the unit's real place in the tree.
bool IsUsbAttached(const std::string& unitDir) {
  std::string dir = unitDir;
  // Level 0 tests the unit itself, so at most 15 directories above it are tried.
  for (int level = 0; level < kMaxAncestors; ++level) {
    if (LinkLeaf(dir + "/subsystem") == "usb") return true;
    dir += "/..";
  }
  return false;
}

bool HasRemovableBlock(const std::string& unitDir) {
  const std::string blockDir = unitDir + "/block";
  DIR* dir = opendir(blockDir.c_str());
  // A unit without a block directory counts as not removable, and UsbScsiUnits then lists it as
  // fixed unless it is a CD-ROM.
  if (dir == nullptr) return false;
  bool removable = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    long value = 0;
    if (ReadNumber(blockDir + "/" + entry->d_name + "/removable", &value) && value == 1) {
      removable = true;
    }
  }
  closedir(dir);
  return removable;
}

// N of "sgN", or -1.
int GenericNumber(const char* name) {
  const size_t prefix = std::strlen(kGenericPrefix);
  if (std::strncmp(name, kGenericPrefix, prefix) != 0 || name[prefix] == '\0') return -1;
  char* end = nullptr;
  const long number = std::strtol(name + prefix, &end, 10);
  // "sg12" gives 12, while "sg1x" and "sg65536" give -1 and are skipped by the scan.
  if (*end != '\0' || number < 0 || number > 0xFFFF) return -1;
  return static_cast<int>(number);
}

}  // namespace

std::vector<ScsiUnit> UsbScsiUnits(const std::string& sysRoot) {
  std::vector<ScsiUnit> units;
  const std::string classDir = sysRoot + "/class/scsi_generic";
  DIR* dir = opendir(classDir.c_str());
  if (dir == nullptr) return units;
  while (const dirent* entry = readdir(dir)) {
    const int number = GenericNumber(entry->d_name);
    if (number < 0) continue;
    const std::string unitDir = classDir + "/" + entry->d_name + "/device";
    if (!IsUsbAttached(unitDir)) continue;
    // Stays -1 when the type file cannot be read, so the unit is not taken for a CD-ROM and the
    // block test decides.
    long type = -1;
    ReadNumber(unitDir + "/type", &type);
    const bool cdRom = type == kCdRomType;
    const bool removable = cdRom || HasRemovableBlock(unitDir);
    const uint32_t driveType = cdRom ? kDriveCdRom : removable ? kDriveRemovable : kDriveFixed;
    units.push_back(ScsiUnit{number, removable, driveType, "/dev/" + std::string(entry->d_name)});
  }
  closedir(dir);
  // readdir promises no order, and drive letters follow the position in this list. Comparing
  // numbers rather than names puts sg9 before sg10.
  std::sort(units.begin(), units.end(),
            [](const ScsiUnit& a, const ScsiUnit& b) { return a.number < b.number; });
  return units;
}

std::vector<ScsiUnit> UnitsOfPhase(bool removableOrCdRom) {
  std::vector<ScsiUnit> units = UsbScsiUnits();
  units.erase(std::remove_if(units.begin(), units.end(),
                             [removableOrCdRom](const ScsiUnit& unit) {
                               return unit.removableOrCdRom != removableOrCdRom;
                             }),
              units.end());
  return units;
}

intptr_t OpenScsiUnit(const std::string& devicePath) {
  int fd = ::open(devicePath.c_str(), O_RDWR | O_CLOEXEC);
  // Fd 0 is never handed out as an open handle.
  if (fd == 0) {
    // Takes the lowest free descriptor from 1 up and keeps close-on-exec. If it fails, the result
    // is -1, the same value as kInvalidHandle.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    fd = moved;
  }
  return fd < 0 ? -1 : fd;
}

}  // namespace morvex::os::posix
