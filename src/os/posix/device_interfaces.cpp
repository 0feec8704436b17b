// Device interfaces on Linux: the disk class lists the USB-attached SCSI units that are not
// removable or CD-ROM (the others stand for drive letters), as /dev/sgN units. No other class
// has members: the maker's USB driver does not exist here.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "os/posix/posix_backends.h"
#include "os/posix/scsi_units.h"

namespace morvex::os::posix {
namespace {

bool SameClass(const InterfaceClass& a, const InterfaceClass& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// A list handle is the address of its snapshot of units.
using UnitList = std::vector<ScsiUnit>;

const UnitList* ListOf(OsHandle list) {
  return list == kInvalidHandle ? nullptr : reinterpret_cast<const UnitList*>(list);
}

class SysfsInterfaces final : public DeviceInterfaces {
 public:
  OsHandle OpenList(const InterfaceClass& interfaceClass) override {
    auto* units = new (std::nothrow) UnitList;
    if (units == nullptr) return kInvalidHandle;
    if (SameClass(interfaceClass, kDiskInterfaceClass)) {
      *units = UnitsOfPhase(false);
    }
    return reinterpret_cast<OsHandle>(units);
  }

  MemberResult Member(OsHandle list, uint32_t index) override {
    const UnitList* units = ListOf(list);
    if (units == nullptr) return MemberResult::kFailed;
    return index < units->size() ? MemberResult::kFound : MemberResult::kNoMoreItems;
  }

  bool MemberPath(OsHandle list, uint32_t index, char* path, size_t capacity) override {
    const UnitList* units = ListOf(list);
    if (units == nullptr || index >= units->size()) return false;
    const std::string& found = (*units)[index].devicePath;
    if (found.size() + 1 > capacity) return false;
    std::memcpy(path, found.c_str(), found.size() + 1);
    return true;
  }

  void CloseList(OsHandle list) override { delete ListOf(list); }

  OsHandle OpenPath(const char* path) override { return OpenScsiUnit(path); }
};

}  // namespace

DeviceInterfaces& SetupInterfaces() {
  static SysfsInterfaces interfaces;
  return interfaces;
}

}  // namespace morvex::os::posix
