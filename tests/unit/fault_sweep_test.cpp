// Every operating-system call and allocation of a scenario failed in turn: each scenario runs
// once to count its calls, then once per call with that call failing. Whatever fails, the call
// returns a documented status, succeeds only when the failed call is one it may do without
// (and then with the right result), and leaves no port open. Leaks show in the sanitizer tier.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fault_sweep.h"
#include "module_peer.h"
#include "module_state.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kNotWritten = -7;

// A module on COM1 of a fresh fake platform.
struct World {
  World() { platform.serial.Attach(1, &peer); }
  test::ScopedFakePlatform platform;
  sim::VirtualModule module;
  test::ModulePeer peer{&module};
};

using Result = test::SweepResult;
using Scenario = test::SweepScenario<World>;

MorvexHandle OpenCom1() {
  MorvexHandle handle = nullptr;
  return KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0) == 0 ? handle : nullptr;
}

Result Open(World&, int k) {
  MorvexHandle handle = nullptr;
  test::Faults().FailNth(k);
  const int status = KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0);
  test::Faults().Disarm();
  if (status == 0) KelCloseDeviceEx(handle);
  return {status, {}};
}

// One command cycle on an open handle, with a 16-bit returned field.
Result TemplateCount(World& world, int k) {
  world.module.SetFinger(0);
  MorvexHandle handle = OpenCom1();
  int count = kNotWritten;
  test::Faults().FailNth(k);
  const int status = KelTemplateNum(handle, kAddress, &count);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, {count}};
}

// The caller's own frame (an echo) and its decoded answer.
Result RawExchange(World&, int k) {
  const unsigned char echo[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
  MorvexHandle handle = OpenCom1();
  unsigned char data[346] = {};
  int length = kNotWritten;
  test::Faults().FailNth(k);
  const int status = Kel_SB(handle, 0, echo, sizeof echo, data, &length, 1);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, {length}};
}

// A template from the module's buffer 1 as data packets, and its length.
Result TemplateUpload(World& world, int k) {
  for (size_t i = 0; i < world.module.state().buffers[0].size(); ++i)
    world.module.state().buffers[0][i] = static_cast<uint8_t>(i * 5 + 1);
  MorvexHandle handle = OpenCom1();
  unsigned char templ[2048] = {};
  int length = kNotWritten;
  test::Faults().FailNth(k);
  const int status = KelUpChar(handle, kAddress, 1, templ, &length);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, {length}};
}

// A template into the module's buffer 2 as data packets sent back to back.
Result TemplateDownload(World&, int k) {
  MorvexHandle handle = OpenCom1();
  unsigned char templ[512];
  for (int i = 0; i < 512; ++i)
    templ[i] = static_cast<unsigned char>(i * 7);
  test::Faults().FailNth(k);
  const int status = KelDownChar(handle, kAddress, 2, templ, 512);
  test::Faults().Disarm();
  KelCloseDeviceEx(handle);
  return {status, {}};
}

std::vector<Scenario> Scenarios() {
  // A failed read is retried until the time limit; purges and the time-outs are best effort.
  const std::set<std::string> exchange = {"serial.Read", "serial.Purge"};
  return {
      {"Open",
       Open,
       {-1},
       {"serial.Purge", "serial.GetTimeouts", "serial.SetTimeouts", "serial.ClearError"}},
      {"CommandCycle", TemplateCount, {-1, -2}, exchange},
      {"RawExchange", RawExchange, {-1, -2}, exchange},
      {"TemplateUpload", TemplateUpload, {-1, -2, -3}, exchange},
      {"TemplateDownload", TemplateDownload, {-1, -2}, exchange},
  };
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
};

TEST_P(FaultSweep, EveryFailedCallGivesAnErrorOrTheRightResultAndReleasesThePort) {
  test::SweepEachCall<World>(GetParam(),
                             [](World& world, const Result& got, const Result& expected) {
                               if (got.status == 0) {
                                 EXPECT_EQ(got, expected);
                               } else {
                                 for (int output : got.outputs)
                                   EXPECT_TRUE(output == kNotWritten || output == 0) << output;
                               }
                               EXPECT_EQ(world.platform.serial.OpenPorts(), 0);
                             });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(Scenarios()),
                         test::SweepScenarioName());

TEST(FaultInjection, AnOpenWhoseRecordCannotBeAllocatedReleasesThePort) {
  int allocationCall = 0;
  {
    World world;
    Open(world, 0);
    const auto& operations = test::Faults().operations();
    for (size_t i = 0; i < operations.size(); ++i) {
      if (operations[i] == "allocation") allocationCall = static_cast<int>(i) + 1;
    }
  }
  ASSERT_GT(allocationCall, 0);
  World world;
  EXPECT_EQ(Open(world, allocationCall).status, -1);
  EXPECT_EQ(test::Faults().failed(), "allocation");
  EXPECT_EQ(world.platform.serial.OpenPorts(), 0);
  EXPECT_EQ(world.platform.handles.closed.size(), 1u);
}

}  // namespace
}  // namespace morvex
