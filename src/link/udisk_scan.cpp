// Finding modules on the mass-storage link: removable and CD-ROM drive letters first, then the
// disk interfaces, each candidate told from any other disk by the identification probe.
#include <cstring>

#include "link/device_handle.h"
#include "link/udisk_link.h"

namespace morvex {
namespace {

constexpr uint8_t kProbeOpcode = 0x87;
constexpr uint8_t kProbeAnswer[] = {0x55, 0x33};
constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';
constexpr size_t kInterfacePathCapacity = 1024;
constexpr int kCountOnly = -1;

void CloseCandidate(os::OsHandle device) {
  if (os::IsOpen(device)) os::Current().handles->Close(device);
}

bool IsDriveOfModuleType(char letter) {
  const uint32_t type = os::Current().storage->DriveTypeOf(letter);
  return type == os::kDriveRemovable || type == os::kDriveCdRom;
}

// Counts the modules of one phase. Returns true when `wanted` (not kCountOnly) was reached,
// with `device` kept; every other candidate is closed.
bool TakeCandidate(os::OsHandle device, int wanted, int* found) {
  if (UDiskProbe(device) != 0) {
    CloseCandidate(device);
    return false;
  }
  if (*found == wanted) return true;
  ++*found;
  CloseCandidate(device);
  return false;
}

os::OsHandle ScanDriveLetters(int wanted, int* found) {
  for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
    if (!IsDriveOfModuleType(letter)) continue;
    const os::OsHandle device = os::Current().storage->OpenDrive(letter);
    if (!os::IsOpen(device)) continue;
    if (TakeCandidate(device, wanted, found)) return device;
  }
  return os::kInvalidHandle;
}

os::OsHandle ScanDiskInterfaces(int wanted, int* found) {
  os::DeviceInterfaces& interfaces = *os::Current().interfaces;
  const os::OsHandle list = interfaces.OpenList(os::kDiskInterfaceClass);
  if (list == os::kInvalidHandle) return os::kInvalidHandle;
  os::OsHandle kept = os::kInvalidHandle;
  // A member that fails for another reason than the end of the list is skipped, and the bound
  // ends an enumeration that never reports its end.
  for (uint32_t index = 0; index < kMaxDiskInterfaces; ++index) {
    const os::MemberResult member = interfaces.Member(list, index);
    if (member == os::MemberResult::kNoMoreItems) break;
    if (member == os::MemberResult::kFailed) continue;
    char path[kInterfacePathCapacity];
    if (!interfaces.MemberPath(list, index, path, sizeof path)) break;
    const os::OsHandle device = interfaces.OpenPath(path);
    if (TakeCandidate(device, wanted, found)) {
      kept = device;
      break;
    }
  }
  interfaces.CloseList(list);
  return kept;
}

}  // namespace

int UDiskProbe(os::OsHandle device) {
  if (device == os::kInvalidHandle) return -1;
  uint8_t cdb[os::kScsiCdbLength] = {kProbeOpcode};
  uint8_t answer[sizeof kProbeAnswer] = {};
  uint32_t transferred = 0;
  if (!os::Current().storage->PassThrough(device, cdb, os::ScsiDirection::kIn, answer,
                                          sizeof answer, kUDiskMinTimeLimit, &transferred)) {
    return 1;
  }
  return std::memcmp(answer, kProbeAnswer, sizeof answer) == 0 ? 0 : 1;
}

int UDiskCountDevices() {
  int byLetter = 0;
  int byInterface = 0;
  ScanDriveLetters(kCountOnly, &byLetter);
  ScanDiskInterfaces(kCountOnly, &byInterface);
  return byLetter + byInterface;
}

int UDiskOpen(MorvexHandle* handleOut, int deviceIndex, int packetSize) {
  if (handleOut == nullptr || deviceIndex < 0) return -1;
  DeviceHandle* record = AllocateRecord(DEVICE_UDISK, packetSize);
  if (record == nullptr) return -1;
  // Each phase counts from 0 on its own.
  int found = 0;
  os::OsHandle device = ScanDriveLetters(deviceIndex, &found);
  if (device == os::kInvalidHandle) {
    found = 0;
    device = ScanDiskInterfaces(deviceIndex, &found);
  }
  if (device == os::kInvalidHandle) {
    FreeRecord(record);
    return -1;
  }
  record->device = device;
  *handleOut = HandleOf(record);
  return 0;
}

}  // namespace morvex
