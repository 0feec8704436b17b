// Every seam call and allocation of a USB driver session failed in turn, as for the serial
// link: the call gives a documented status, or succeeds only where the failed call is one the
// link does without, and no handle of the driver stays open.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fake_usb_driver.h"
#include "fault_sweep.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kNotWritten = -7;

// A module behind the driver of a fresh fake platform.
struct World {
  World() { driver.Attach(&module); }
  test::ScopedFakePlatform platform;
  test::VirtualUsbDriver driver{&platform};
  sim::VirtualModule module;
};

using Result = test::SweepResult;
using Scenario = test::SweepScenario<World>;

MorvexHandle OpenModule() {
  MorvexHandle handle = nullptr;
  return KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0) == 0 ? handle : nullptr;
}

Result Open(World&, int k) {
  MorvexHandle handle = nullptr;
  test::Faults().FailNth(k);
  const int status = KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0);
  int count = kNotWritten;
  KelGetUSBDevNum(&count);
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

std::vector<Scenario> Scenarios() {
  // Pipe transfers are retried; the count's enumeration skips a member it cannot read.
  const std::set<std::string> transfers = {"usb.PipeRead", "usb.PipeWrite"};
  return {
      // A pipe that does not open is found out by the first transfer on it.
      {"Open", Open, {-1}, {"interfaces.OpenPath", "interfaces.Member", "interfaces.OpenList"}},
      {"CommandCycle", TemplateCount, {-1, -2}, transfers},
      {"RawExchange", RawExchange, {-1, -2}, transfers},
  };
}

class UsbFaultSweep : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
};

TEST_P(UsbFaultSweep, EveryFailedCallGivesAnErrorOrTheRightResultAndReleasesTheDriver) {
  const bool opens = GetParam().name == "Open";
  test::SweepEachCall<World>(GetParam(),
                             [opens](World& world, const Result& got, const Result& expected) {
                               if (got.status == 0 && !opens) {
                                 EXPECT_EQ(got.outputs, expected.outputs);
                               }
                               EXPECT_EQ(world.driver.OpenHandles(), 0);
                               EXPECT_EQ(world.platform.interfaces.listsOpen, 0);
                             });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UsbFaultSweep, ::testing::ValuesIn(Scenarios()),
                         test::SweepScenarioName());

}  // namespace
}  // namespace morvex
