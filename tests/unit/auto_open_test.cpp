// KelAutoOpen and the module counts on the fake platform: the order of the attempts, the
// password proof, and that no handle is left open on any path.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_mass_storage.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "link/discovery.h"
#include "link/link_contract.h"
#include "link/udisk_link.h"
#include "module_peer.h"
#include "packets.h"
#include "protocol/packet.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kUntouched = -7;
constexpr uint32_t kModulePassword = 0x11223344;    // as the module stores it
constexpr uint32_t kPasswordArgument = 0x44332211;  // the same bytes, least significant first

// A USB driver module whose every answer is one acknowledge code: enough for the password
// proof. Its opens are records with a device handle of the fake platform.
class FakeUsbModule {
 public:
  explicit FakeUsbModule(test::ScopedFakePlatform* platform, uint8_t answer)
      : scope_(DEVICE_USB, kOps), counts_({[] { return 1; }, UDiskCountDevices}) {
    current_ = this;
    platform_ = platform;
    answer_ = answer;
  }
  ~FakeUsbModule() { current_ = nullptr; }

  std::vector<os::OsHandle> opened;
  std::vector<test::Bytes> payloads;

 private:
  static int Open(MorvexHandle* handleOut, int, int, int packetSize, int) {
    DeviceHandle* record = AllocateRecord(DEVICE_USB, packetSize);
    record->device = current_->platform_->handles.Allocate();
    current_->opened.push_back(record->device);
    *handleOut = HandleOf(record);
    return 0;
  }
  static int Send(MorvexHandle, uint32_t, const uint8_t* body) {
    current_->payloads.push_back(test::PayloadOf(test::Bytes(body, body + BodySize(body) - 2)));
    return 1;
  }
  static int Receive(MorvexHandle, uint8_t* reply, int, int) {
    const test::Bytes body = test::AckBody(current_->answer_);
    std::copy(body.begin(), body.end(), reply);
    return 1;
  }
  static constexpr LinkOps kOps = {Open,    Send,    Receive, nullptr,
                                   nullptr, nullptr, nullptr, nullptr};
  static inline FakeUsbModule* current_ = nullptr;
  test::ScopedFakePlatform* platform_ = nullptr;
  uint8_t answer_ = 0;
  ScopedLinkOps scope_;
  ScopedModuleCounts counts_;
};

class AutoOpen : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override {
    if (handle != nullptr) KelCloseDeviceEx(handle);
    ResetSettings();
  }
  // A module with a removable drive letter, its password set.
  void AddDiskModule() {
    diskModule.SetPassword(kModulePassword);
    disks.SetLetter('E', os::kDriveRemovable, disks.AddModule(&diskModule));
  }

  test::ScopedFakePlatform platform;
  test::FakeUDisks disks{&platform};
  sim::VirtualModule diskModule{11};
  sim::VirtualModule serialModule{12};
  test::ModulePeer serialPeer{&serialModule};
  MorvexHandle handle = nullptr;
  int linkType = kUntouched;
};

TEST_F(AutoOpen, NothingAnywhereFailsAfterFiveSerialOpens) {
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0, 1), -1);
  EXPECT_EQ(platform.serial.opened, (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(linkType, kUntouched);
  EXPECT_EQ(handle, nullptr);
}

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
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0x01010101, 1), -1);
  // The port is exclusive: each open after the first works only because the one before was
  // closed.
  EXPECT_EQ(platform.serial.opened.size(), 5u);
  EXPECT_EQ(platform.handles.closed.size(), 5u);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(linkType, kUntouched);
}

TEST_F(AutoOpen, PasswordBytesGoLeastSignificantFirst) {
  AddDiskModule();
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, kModulePassword, 1), -1);
  EXPECT_EQ(disks.openHandles(), 0u);
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, kPasswordArgument, 1), 0);
  EXPECT_EQ(linkType, DEVICE_UDISK);
  EXPECT_EQ(HandlePacketSize(handle), 128);
  EXPECT_EQ(disks.openHandles(), 1u);
}

TEST_F(AutoOpen, RejectedUsbModuleIsClosedAndTheDiskModuleTaken) {
  FakeUsbModule usb(&platform, 0x13);
  AddDiskModule();
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, kPasswordArgument, 1), 0);
  EXPECT_EQ(linkType, DEVICE_UDISK);
  ASSERT_EQ(usb.opened.size(), 1u);
  const auto& closed = platform.handles.closed;
  EXPECT_EQ(std::count(closed.begin(), closed.end(), usb.opened[0]), 1);
  ASSERT_EQ(usb.payloads.size(), 1u);
  EXPECT_EQ(usb.payloads[0], (test::Bytes{0x13, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_TRUE(platform.serial.opened.empty());
}

TEST_F(AutoOpen, UsbModuleWithoutCheckTouchesNoSerialPortButCountsTheDisks) {
  FakeUsbModule usb(&platform, 0x13);
  AddDiskModule();
  EXPECT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0, 0), 0);
  EXPECT_EQ(linkType, DEVICE_USB);
  EXPECT_TRUE(usb.payloads.empty());
  EXPECT_TRUE(platform.serial.opened.empty());
  EXPECT_EQ(disks.RequestsOf(0x87).size(), 1u);
  EXPECT_EQ(disks.openHandles(), 0u);
}

TEST_F(AutoOpen, AHandleHeldOnEntryIsClosedFirstEvenWhenTheCallFails) {
  platform.serial.Attach(2, &serialPeer);
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 2, 6, 2, 0), 0);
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
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace morvex
