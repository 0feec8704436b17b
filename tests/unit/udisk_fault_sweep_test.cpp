// Every seam call and allocation of a mass-storage session failed in turn, as for the other
// links: the call gives a documented status, or succeeds only where the failed call is one the
// scan does without, and no disk handle or interface list stays open.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_mass_storage.h"
#include "fake_platform.h"
#include "fault_injection.h"
#include "fault_sweep.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kNotWritten = -7;
constexpr int kLinkFailed = 1;  // the mass-storage link's own result for a failed block

// A module behind removable drive E: of a fresh fake platform.
struct World {
  World() { disks.SetLetter('E', os::kDriveRemovable, disks.AddModule(&module)); }
  test::ScopedFakePlatform platform;
  test::FakeUDisks disks{&platform};
  sim::VirtualModule module;
};

using Result = test::SweepResult;
using Scenario = test::SweepScenario<World>;

MorvexHandle OpenModule() {
  MorvexHandle handle = nullptr;
  return KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0) == 0 ? handle : nullptr;
}

Result Open(World&, int k) {
  MorvexHandle handle = nullptr;
  test::Faults().FailNth(k);
  const int status = KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0);
  int count = kNotWritten;
  KelGetUDiskNum(&count);
  test::Faults().Disarm();
  if (status == 0) KelCloseDeviceEx(handle);
  return {status, {count}};
}

Result TemplateCount(World&, int k) {
  MorvexHandle handle = OpenModule();
  int count = kNotWritten;
  test::Faults().FailNth(k);
  const int status = KelTemplateNum(handle, kAddress, &count);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, {count}};
}

Result RawExchange(World&, int k) {
  const unsigned char echo[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
  MorvexHandle handle = OpenModule();
  unsigned char data[346] = {};
  int length = kNotWritten;
  test::Faults().FailNth(k);
  const int status = Kel_SB(handle, 0, echo, sizeof echo, data, &length, 1);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, {length}};
}

Result TemplateUpload(World&, int k) {
  MorvexHandle handle = OpenModule();
  unsigned char templ[512] = {};
  int length = kNotWritten;
  test::Faults().FailNth(k);
  const int status = KelUpChar(handle, kAddress, 1, templ, &length);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, {length}};
}

std::vector<Scenario> Scenarios() {
  // The count after the open may lose a candidate; the disk-interface phase skips what fails.
  const std::set<std::string> scan = {
      "storage.DriveTypeOf", "storage.OpenDrive",     "storage.PassThrough", "interfaces.OpenList",
      "interfaces.Member",   "interfaces.MemberPath", "interfaces.OpenPath"};
  return {
      {"Open", Open, {-1}, scan},
      {"CommandCycle", TemplateCount, {-1, -2}, {}},
      {"RawExchange", RawExchange, {-1, -2}, {}},
      {"TemplateUpload", TemplateUpload, {-1, kLinkFailed}, {}},
  };
}

class UDiskFaultSweep : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
};

TEST_P(UDiskFaultSweep, EveryFailedCallGivesAnErrorOrTheRightResultAndReleasesTheDisks) {
  const bool opens = GetParam().name == "Open";
  test::SweepEachCall<World>(GetParam(),
                             [opens](World& world, const Result& got, const Result& expected) {
                               if (got.status == 0 && !opens) {
                                 EXPECT_EQ(got.outputs, expected.outputs);
                               }
                               EXPECT_EQ(world.disks.openHandles(), 0u);
                               EXPECT_EQ(world.platform.interfaces.listsOpen, 0);
                             });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UDiskFaultSweep, ::testing::ValuesIn(Scenarios()),
                         test::SweepScenarioName());

}  // namespace
}  // namespace morvex
