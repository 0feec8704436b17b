// Finding and opening modules behind the maker's USB driver: one device interface per module
// under the driver's class, with the write and read pipes below the interface's path.
#include <cstring>

#include "link/device_handle.h"
#include "link/usb_link.h"

namespace morvex {
namespace {

constexpr char kWritePipeName[] = "\\PIPE01";
constexpr char kReadPipeName[] = "\\PIPE00";

os::DeviceInterfaces& Interfaces() {
  return *os::Current().interfaces;
}

// The interface path of member `index` into `path` (kUsbNameBufferSize bytes), with room left
// for a pipe name behind it. False when the member or its path cannot be had.
bool ReadInterfacePath(uint32_t index, char* path) {
  const os::OsHandle list = Interfaces().OpenList(os::kUsbDriverInterfaceClass);
  if (list == os::kInvalidHandle) return false;
  const bool found = Interfaces().Member(list, index) == os::MemberResult::kFound &&
                     Interfaces().MemberPath(list, index, path, kUsbNameBufferSize);
  Interfaces().CloseList(list);
  // A path too long for its pipe names is refused here, before anything is opened.
  return found && std::strlen(path) + sizeof kWritePipeName <= kUsbNameBufferSize;
}

os::OsHandle OpenPipe(const char* path, const char* pipeName) {
  char name[kUsbNameBufferSize];
  std::memcpy(name, path, std::strlen(path) + 1);
  std::strcat(name, pipeName);
  return Interfaces().OpenPath(name);
}

}  // namespace

int UsbCountDevices() {
  const os::OsHandle list = Interfaces().OpenList(os::kUsbDriverInterfaceClass);
  if (list == os::kInvalidHandle) return 0;
  int count = 0;
  for (uint32_t index = 0; index <= kUsbHighestMemberIndex; ++index) {
    const os::MemberResult member = Interfaces().Member(list, index);
    if (member == os::MemberResult::kNoMoreItems) break;
    if (member == os::MemberResult::kFound) ++count;
  }
  Interfaces().CloseList(list);
  return count;
}

int UsbOpen(MorvexHandle* handleOut, int deviceIndex, int packetSize) {
  if (handleOut == nullptr) return -1;
  // Unsigned, so a negative index never matches.
  const auto index = static_cast<uint32_t>(deviceIndex);
  const int present = UsbCountDevices();
  if (present == 0 || index >= static_cast<uint32_t>(present)) return -1;

  char path[kUsbNameBufferSize] = {};
  if (!ReadInterfacePath(index, path)) return -1;
  DeviceHandle* record = AllocateRecord(DEVICE_USB, packetSize);
  if (record == nullptr) return -1;
  record->device = Interfaces().OpenPath(path);
  if (!os::IsOpen(record->device)) {
    FreeRecord(record);
    return -1;
  }
  // A pipe that does not open is found out by the first transfer on it.
  record->writePipe = OpenPipe(path, kWritePipeName);
  record->readPipe = OpenPipe(path, kReadPipeName);
  *handleOut = HandleOf(record);
  return 0;
}

}  // namespace morvex

extern "C" int MORVEX_CALL KelGetUSBDevNum(int* count) {
  if (count != nullptr) *count = morvex::UsbCountDevices();
  return 0;
}
