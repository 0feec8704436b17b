// Present device interfaces of a class through the device setup services. A list handle is
// a small record of ours holding the setup list and its class, since every later call on the
// list names the class again.
#include <windows.h>

#include <setupapi.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

constexpr DWORD kPresentInterfaces = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;  // 0x12

// OpenList allocates this record and gives out its address as the list handle. CloseList frees
// both the setup list and the record, so the handle must not be used afterwards.
struct InterfaceList {
  HDEVINFO devices;
  GUID interfaceClass;
};

GUID GuidOf(const InterfaceClass& c) {
  GUID guid;
  guid.Data1 = c.data1;
  guid.Data2 = c.data2;
  guid.Data3 = c.data3;
  std::memcpy(guid.Data4, c.data4, sizeof guid.Data4);
  return guid;
}

// Screens out kInvalidHandle alone; any other value is taken as the address of a live record.
InterfaceList* ListOf(OsHandle list) {
  return list == kInvalidHandle ? nullptr : reinterpret_cast<InterfaceList*>(list);
}

// Fills `data` for the zero-based `index`. The setup call checks cbSize first, so it must be set
// beforehand. On false the last error is still the setup call's, which Member relies on.
bool EnumMember(InterfaceList* list, uint32_t index, SP_DEVICE_INTERFACE_DATA* data) {
  data->cbSize = sizeof *data;
  return SetupDiEnumDeviceInterfaces(list->devices, nullptr, &list->interfaceClass, index, data) !=
         0;
}

class SetupInterfacesImpl final : public DeviceInterfaces {
 public:
  OsHandle OpenList(const InterfaceClass& interfaceClass) override {
    const GUID guid = GuidOf(interfaceClass);
    const HDEVINFO devices = SetupDiGetClassDevsA(&guid, nullptr, nullptr, kPresentInterfaces);
    if (devices == INVALID_HANDLE_VALUE) return kInvalidHandle;
    // A plain new could throw and leave the setup list open; with nothrow, a failed allocation can
    // destroy it here.
    auto* list = new (std::nothrow) InterfaceList{devices, guid};
    if (list == nullptr) {
      SetupDiDestroyDeviceInfoList(devices);
      return kInvalidHandle;
    }
    return reinterpret_cast<OsHandle>(list);
  }

  MemberResult Member(OsHandle handle, uint32_t index) override {
    InterfaceList* list = ListOf(handle);
    if (list == nullptr) return MemberResult::kFailed;
    SP_DEVICE_INTERFACE_DATA data;
    if (EnumMember(list, index, &data)) return MemberResult::kFound;
    // The end of the list is told apart from a real failure by the last error, so no other system
    // call may come in between. With two interfaces present, indexes 0 and 1 give kFound and 2
    // gives kNoMoreItems.
    return GetLastError() == ERROR_NO_MORE_ITEMS ? MemberResult::kNoMoreItems
                                                 : MemberResult::kFailed;
  }

  bool MemberPath(OsHandle handle, uint32_t index, char* path, size_t capacity) override {
    InterfaceList* list = ListOf(handle);
    SP_DEVICE_INTERFACE_DATA data;
    if (list == nullptr || !EnumMember(list, index, &data)) return false;
    // Asked once for the size, then read into a buffer of exactly that size.
    DWORD needed = 0;
    // With no buffer this call reports failure even when it delivers the size, so its result is
    // ignored; `needed` staying 0 marks a real failure.
    SetupDiGetDeviceInterfaceDetailA(list->devices, &data, nullptr, 0, &needed, nullptr);
    // Also ensures that the cbSize write below stays inside the allocation.
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::malloc(needed));
    if (detail == nullptr) return false;
    // The size of the fixed structure, not of the whole buffer: the setup call rejects any other
    // value.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    bool fits = false;
    if (SetupDiGetDeviceInterfaceDetailA(list->devices, &data, detail, needed, nullptr, nullptr)) {
      const size_t room = needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
      const size_t length = strnlen(detail->DevicePath, room);
      // The terminator must lie inside the buffer and also fit in `path`. With `needed` 104 and
      // DevicePath at offset 4, room is 100; a path of 99 characters then needs a capacity of at
      // least 100. Otherwise `path` is left untouched.
      fits = length < room && length < capacity;
      if (fits) std::memcpy(path, detail->DevicePath, length + 1);
    }
    std::free(detail);
    return fits;
  }

  void CloseList(OsHandle handle) override {
    InterfaceList* list = ListOf(handle);
    if (list == nullptr) return;
    SetupDiDestroyDeviceInfoList(list->devices);
    delete list;
  }

  OsHandle OpenPath(const char* path) override {
    // Synchronous I/O: every pipe transfer blocks until the driver completes it.
    const HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) return kInvalidHandle;
    return reinterpret_cast<OsHandle>(file);
  }
};

}  // namespace

DeviceInterfaces& SetupInterfaces() {
  static SetupInterfacesImpl interfaces;
  return interfaces;
}

}  // namespace morvex::os::win32
