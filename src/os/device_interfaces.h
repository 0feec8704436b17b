// Present device interfaces of a class, as the operating system's device setup lists them.
// Shared by the USB driver link (the driver's class) and the mass-storage link's disk phase.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/os_handle.h"

namespace morvex::os {

// A device-interface class identifier in its usual GUID layout.
struct InterfaceClass {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// {76228C66-9584-42D3-9632-EBAD0A230D13}: one interface per module behind the maker's driver.
constexpr InterfaceClass kUsbDriverInterfaceClass = {
    0x76228C66, 0x9584, 0x42D3, {0x96, 0x32, 0xEB, 0xAD, 0x0A, 0x23, 0x0D, 0x13}};
// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}: every disk (GUID_DEVINTERFACE_DISK).
constexpr InterfaceClass kDiskInterfaceClass = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

enum class MemberResult : uint8_t {
  kFound,        // the member exists
  kNoMoreItems,  // the index is past the end of the list
  kFailed,       // any other failure: that index is unusable, later ones may not be
};

class DeviceInterfaces {
 public:
  virtual ~DeviceInterfaces() = default;
  // A snapshot of the present interfaces of `interfaceClass`, or kInvalidHandle when the
  // list cannot be had. Release it with CloseList. Does not block on devices.
  virtual OsHandle OpenList(const InterfaceClass& interfaceClass) = 0;
  // Whether member `index` of the list exists.
  virtual MemberResult Member(OsHandle list, uint32_t index) = 0;
  // Writes member `index`'s interface path, zero-terminated, into `path`. False when the
  // path cannot be read or does not fit `capacity` bytes (nothing useful is written then).
  virtual bool MemberPath(OsHandle list, uint32_t index, char* path, size_t capacity) = 0;
  virtual void CloseList(OsHandle list) = 0;
  // Opens a device path for synchronous reading and writing, shared for reading and writing,
  // existing devices only. kInvalidHandle on failure. Close with Handles::Close.
  virtual OsHandle OpenPath(const char* path) = 0;
};

}  // namespace morvex::os
