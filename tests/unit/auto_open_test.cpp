// KelAutoOpen and the module counts on the fake platform: the order of the attempts, the
// password proof, and that no handle is left open on any path.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_mass_storage.h"
#include "fake_platform.h"
#include "fake_usb_driver.h"
#include "link/device_handle.h"
#include "link/udisk_link.h"
#include "module_peer.h"
#include "packets.h"
#include "protocol/packet.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

// Each AutoOpen test sets up simulated modules behind a fake USB driver, fake disks or fake COM
// ports, calls KelAutoOpen, and then reads the result, the handle, the link type and what the
// fakes recorded. The fixture owns the fakes and the handle, so a handle that a successful call
// leaves open is closed in TearDown while the fakes still exist. The final test builds its own
// platform and disks and checks KelGetUDiskNum instead.
constexpr unsigned kAddress = 0xFFFFFFFF;
// Preset in linkType, so a failed call that writes the output shows up.
constexpr int kUntouched = -7;
constexpr uint32_t kModulePassword = 0x11223344;    // as the module stores it
// The lowest byte is 0x11, then 0x22, 0x33 and 0x44, which is 0x11223344 read from its high byte
// down.
constexpr uint32_t kPasswordArgument = 0x44332211;  // the same bytes, least significant first

class AutoOpen : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override {
    // This must happen here and not in a destructor of the fakes: the members are destroyed only
    // after TearDown returns.
    if (handle != nullptr) KelCloseDeviceEx(handle);
    ResetSettings();
  }
  // A module with a removable drive letter, its password set.
  void AddDiskModule() {
    diskModule.SetPassword(kModulePassword);
    // AddModule returns the unit number, which ties drive letter E to this module.
    disks.SetLetter('E', os::kDriveRemovable, disks.AddModule(&diskModule));
  }

  // A module behind the USB driver; the driver lives as long as the handles it may see closed.
  test::VirtualUsbDriver& UseUsbModule() {
    // The driver is built on request, so tests that do not call this have no USB module to find.
    usbDriver.emplace(&platform);
    usbDriver->Attach(&usbModule);
    return *usbDriver;
  }

  // The platform comes first because the disks and the driver keep working on it; members are
  // destroyed in reverse order, so it outlives both.
  test::ScopedFakePlatform platform;
  test::FakeUDisks disks{&platform};
  sim::VirtualModule usbModule{13};
  std::optional<test::VirtualUsbDriver> usbDriver;
  sim::VirtualModule diskModule{11};
  sim::VirtualModule serialModule{12};
  test::ModulePeer serialPeer{&serialModule};
  MorvexHandle handle = nullptr;
  int linkType = kUntouched;
};

TEST_F(AutoOpen, NothingAnywhereFailsAfterFiveSerialOpens) {
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0, 1), -1);
  // The record holds port numbers, so five 1s mean that COM 1 was tried five times and no other
  // port was.
  EXPECT_EQ(platform.serial.opened, (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(linkType, kUntouched);
  EXPECT_EQ(handle, nullptr);
}

// The last argument 0 skips the password check, so the first open that works ends the search and
// 57600 is shown to be the first speed tried.
TEST_F(AutoOpen, WorkingCom1WithoutCheckIsTakenAt57600) {
  platform.serial.Attach(1, &serialPeer);
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0, 0), 0);
  EXPECT_EQ(linkType, DEVICE_COM);
  EXPECT_EQ(HandlePacketSize(handle), 128);
  EXPECT_EQ(platform.serial.PortOf(RecordOf(handle)->device)->state.baudRate, 57600u);
  EXPECT_EQ(platform.serial.opened, (std::vector<int>{1}));
}

TEST_F(AutoOpen, RejectedSerialSpeedsAreClosedBeforeTheNext) {
  serialModule.SetPassword(kModulePassword);
  platform.serial.Attach(1, &serialPeer);
  // 0x01010101 reads the same in either byte order, so it is wrong for this module however it is
  // sent.
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0x01010101, 1), -1);
  // The port is exclusive: each open after the first works only because the one before was
  // closed.
  EXPECT_EQ(platform.serial.opened.size(), 5u);
  // Five closes for five opens show that the last rejected port was released too.
  EXPECT_EQ(platform.handles.closed.size(), 5u);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(linkType, kUntouched);
}

TEST_F(AutoOpen, PasswordBytesGoLeastSignificantFirst) {
  AddDiskModule();
  // The stored value passed unchanged goes out as 44 33 22 11 and is refused; the swapped argument
  // below goes out as 11 22 33 44 and matches.
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, kModulePassword, 1), -1);
  EXPECT_EQ(disks.openHandles(), 0u);
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, kPasswordArgument, 1), 0);
  EXPECT_EQ(linkType, DEVICE_UDISK);
  EXPECT_EQ(HandlePacketSize(handle), 128);
  EXPECT_EQ(disks.openHandles(), 1u);
}

TEST_F(AutoOpen, RejectedUsbModuleIsClosedAndTheDiskModuleTaken) {
  test::VirtualUsbDriver& driver = UseUsbModule();
  // This differs from the bytes 11 22 33 44 that the call sends, so the USB module refuses and the
  // search goes on to the disks.
  usbModule.SetPassword(0x01020304);
  AddDiskModule();
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, kPasswordArgument, 1), 0);
  EXPECT_EQ(linkType, DEVICE_UDISK);
  EXPECT_FALSE(driver.written.empty()) << "the USB module was asked";
  EXPECT_EQ(driver.OpenHandles(), 0);
  EXPECT_EQ(disks.openHandles(), 1u);
  EXPECT_TRUE(platform.serial.opened.empty());
}

TEST_F(AutoOpen, UsbModuleWithoutCheckTouchesNoSerialPortButCountsTheDisks) {
  test::VirtualUsbDriver& driver = UseUsbModule();
  AddDiskModule();
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0, 0), 0);
  EXPECT_EQ(linkType, DEVICE_USB);
  EXPECT_TRUE(driver.written.empty()) << "no password was sent";
  EXPECT_TRUE(platform.serial.opened.empty());
  // The USB module is already taken, yet one request 0x87 still reaches the disks; the next check
  // shows that its handle is closed again.
  EXPECT_EQ(disks.RequestsOf(0x87).size(), 1u);
  EXPECT_EQ(disks.openHandles(), 0u);
}

TEST_F(AutoOpen, AHandleHeldOnEntryIsClosedFirstEvenWhenTheCallFails) {
  platform.serial.Attach(2, &serialPeer);
  // The module sits on COM 2, which the search does not try, so the call fails after giving up a
  // handle that worked.
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 2, 6, 2, 0), 0);
  // Saved now, because the call replaces the handle and the record can no longer be reached
  // through it.
  const os::OsHandle held = RecordOf(handle)->device;
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0, 0), -1);
  EXPECT_EQ(platform.handles.closed.front(), held);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(AutoOpen, NoHandleOnEntryClosesNothing) {
  for (MorvexHandle entry : {static_cast<MorvexHandle>(nullptr), MORVEX_NO_HANDLE}) {
    handle = entry;
    EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0, 0), -1);
    EXPECT_EQ(handle, nullptr);
  }
  // With no module attached no attempt opens anything either, so a single close would have to come
  // from the entry value.
  EXPECT_TRUE(platform.handles.closed.empty());
}

TEST(ModuleCounts, UDiskNumAddsBothPhases) {
  test::ScopedFakePlatform platform;
  test::FakeUDisks disks{&platform};
  sim::VirtualModule module{1};
  const int unit = disks.AddModule(&module);
  disks.SetLetter('E', os::kDriveRemovable, unit);
  disks.AddDiskInterface(unit);
  int count = -7;
  EXPECT_EQ(KelGetUDiskNum(&count), 0);
  // The same unit is reachable by its drive letter and by its disk interface and is counted once
  // for each, 1 + 1 = 2.
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace morvex
