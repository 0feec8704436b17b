// Whole sessions against the virtual module over the mass-storage link on the fake platform:
// every command goes out as a vendor write and its answer comes back through a vendor read.
#include <gtest/gtest.h>

#include "MorvexAPIEx.h"
#include "fake_mass_storage.h"
#include "fake_platform.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kSlot = 7;
constexpr int kWholeLibrary = 1000;

// One module behind drive E stays open for the whole test, and the teardown checks that closing
// the handle leaves no disk open.
class UDiskScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    disks.SetLetter('E', os::kDriveRemovable, disks.AddModule(&module));
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    EXPECT_EQ(disks.openHandles(), 0u);
    ResetSettings();
  }
  // Takes an image and turns it into features in the given buffer; the image has to come first. A
  // failed ASSERT leaves only this helper, so the calling test carries on.
  void Capture(int finger, int buffer) {
    module.SetFinger(finger);
    ASSERT_EQ(KelGetImage(handle, kAddress), 0);
    ASSERT_EQ(KelGenChar(handle, kAddress, buffer), 0);
  }

  test::ScopedFakePlatform platform;
  test::FakeUDisks disks{&platform};
  sim::VirtualModule module{9};
  MorvexHandle handle = nullptr;
};

TEST_F(UDiskScenario, EnrolThenSearch) {
  Capture(1, 1);
  // The same finger fills both buffers, from which KelRegModule makes the template to store.
  Capture(1, 2);
  ASSERT_EQ(KelRegModule(handle, kAddress), 0);
  ASSERT_EQ(KelStoreChar(handle, kAddress, 1, kSlot), 0);

  int found = -7;
  int score = -7;
  // A new capture replaces buffer 1, so the search compares fresh features. Finger 2 was never
  // stored and gives 9.
  Capture(1, 1);
  EXPECT_EQ(KelSearch(handle, kAddress, 1, 0, kWholeLibrary, &found, &score), 0);
  EXPECT_EQ(found, kSlot);
  Capture(2, 1);
  EXPECT_EQ(KelSearch(handle, kAddress, 1, 0, kWholeLibrary, &found, &score), 9);
}

TEST_F(UDiskScenario, ModuleCodesAndSilenceComeThroughAsOnOtherLinks) {
  module.SetFinger(0);
  EXPECT_EQ(KelGetImage(handle, kAddress), 2);
  module.SetFault({sim::Fault::kNoAnswer, 0x01, 1, 0});
  EXPECT_EQ(KelGetEcho(handle, kAddress), -2);
  module.SetFault({sim::Fault::kWrongIdentifier, 0x01, 1, 0});
  EXPECT_EQ(KelGetEcho(handle, kAddress), -3);
  // Each fault is spent on one command, so this echo succeeds without any reset.
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
}

}  // namespace
}  // namespace morvex
