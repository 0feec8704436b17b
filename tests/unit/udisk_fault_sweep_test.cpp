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

struct Result {
  int status = 0;
  int output = kNotWritten;
};

struct Scenario {
  std::string name;
  // Runs the calls under test with call `k` failing (0: none) and closes what it opened.
  std::function<Result(int k)> run;
  std::set<int> errorStatuses;
  // Calls whose failure the scan works around by design.
  std::set<std::string> tolerated;
};

MorvexHandle OpenModule() {
  MorvexHandle handle = nullptr;
  return KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0) == 0 ? handle : nullptr;
}

Result Open(int k) {
  MorvexHandle handle = nullptr;
  test::Faults().FailNth(k);
  const int status = KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0);
  int count = kNotWritten;
  KelGetUDiskNum(&count);
  test::Faults().Disarm();
  if (status == 0) KelCloseDeviceEx(handle);
  return {status, count};
}

Result TemplateCount(int k) {
  MorvexHandle handle = OpenModule();
  int count = kNotWritten;
  test::Faults().FailNth(k);
  const int status = KelTemplateNum(handle, kAddress, &count);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, count};
}

Result RawExchange(int k) {
  const unsigned char echo[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
  MorvexHandle handle = OpenModule();
  unsigned char data[346] = {};
  int length = kNotWritten;
  test::Faults().FailNth(k);
  const int status = Kel_SB(handle, 0, echo, sizeof echo, data, &length, 1);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, length};
}

Result TemplateUpload(int k) {
  MorvexHandle handle = OpenModule();
  unsigned char templ[512] = {};
  int length = kNotWritten;
  test::Faults().FailNth(k);
  const int status = KelUpChar(handle, kAddress, 1, templ, &length);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, length};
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
  const Scenario& scenario = GetParam();
  int calls = 0;
  Result expected;
  {
    World world;
    expected = scenario.run(0);
    calls = test::Faults().calls();
    ASSERT_EQ(expected.status, 0);
    ASSERT_GT(calls, 0);
  }
  for (int k = 1; k <= calls; ++k) {
    World world;
    const Result got = scenario.run(k);
    const std::string failed = test::Faults().failed();
    SCOPED_TRACE("call " + std::to_string(k) + " failed: " + failed);
    ASSERT_FALSE(failed.empty());
    if (got.status == 0) {
      EXPECT_EQ(scenario.tolerated.count(failed), 1u);
    } else {
      EXPECT_EQ(scenario.errorStatuses.count(got.status), 1u) << got.status;
    }
    if (got.status == 0 && scenario.name != "Open") {
      EXPECT_EQ(got.output, expected.output);
    }
    EXPECT_EQ(world.disks.openHandles(), 0u);
    EXPECT_EQ(world.platform.interfaces.listsOpen, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UDiskFaultSweep, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace morvex
