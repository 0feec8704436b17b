// Firmware downloads to the virtual module through the real serial link on the fake port and
// the fake clock: what the module holds afterwards, and its refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_mass_storage.h"
#include "fake_platform.h"
#include "fake_usb_driver.h"
#include "firmware_test_data.h"
#include "module_peer.h"
#include "module_state.h"
#include "virtual_module.h"

namespace morvex {
namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr size_t kSerialImage = 65792;

using test::Pattern;

class ModuleFirmware : public ::testing::Test {
 protected:
  void SetUp() override {
    platform.serial.Attach(1, &peer);
    // Packet-size code 3: 256-byte packets, as the module is told below.
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 3, 0), 0);
    module.state().packetSizeCode = 3;
  }
  void TearDown() override { EXPECT_EQ(KelCloseDeviceEx(handle), 0); }

  const sim::FirmwareImage& firmware() { return module.state().firmware; }

  test::ScopedFakePlatform platform;
  sim::VirtualModule module{3};
  test::ModulePeer peer{&module};
  MorvexHandle handle = nullptr;
};

TEST_F(ModuleFirmware, DataImagesArriveWholeOnTheModule) {
  for (auto [download, opcode] : {std::pair{&KelDownElfData, 0x28}, {&KelDownElfDataX, 0x37}}) {
    const sim::Bytes data = Pattern(10000);
    EXPECT_EQ(download(handle, kAddress, 0x08004000, data.data(), 10000, 2, nullptr), 0);
    EXPECT_EQ(firmware().opcode, opcode);
    EXPECT_EQ(firmware().target, 0x08004000u);
    EXPECT_EQ(firmware().option, 2);
    EXPECT_EQ(firmware().data, data);
  }
}

TEST_F(ModuleFirmware, ACodeImageArrivesSwappedAndPaddedToTheSerialImage) {
  sim::Bytes code = Pattern(1000);
  sim::Bytes expected = test::WordSwapped(code);
  expected.resize(kSerialImage, 0);
  EXPECT_EQ(KelUpdatOnline(handle, kAddress, code.data(), 1000), 0);
  EXPECT_EQ(firmware().opcode, 0x1A);
  EXPECT_EQ(firmware().option, 1);
  EXPECT_EQ(firmware().data, expected);
}

// The 5000 ms settle starts once the last byte has left the port: a drain after the last
// data packet and before the pause, on each of the three downloads.
TEST_F(ModuleFirmware, TheSettleTimeStartsWhenTheLastByteHasLeft) {
  const sim::Bytes data = Pattern(5000);
  sim::Bytes code = Pattern(1000);
  struct Case {
    const char* what;
    std::function<int()> download;
  };
  const Case cases[] = {
      {"KelBurnCode", [&] { return KelBurnCode(handle, kAddress, 1, code.data(), 1000); }},
      {"KelDownElfData",
       [&] { return KelDownElfData(handle, kAddress, 0, data.data(), 5000, 0, nullptr); }},
      {"KelDownElfDataX",
       [&] { return KelDownElfDataX(handle, kAddress, 0, data.data(), 5000, 0, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeSerialPorts::Port* port = platform.serial.PortNumbered(1);
    port->drains.clear();
    const size_t sleepsBefore = platform.clock.sleeps().size();
    ASSERT_EQ(c.download(), 0);
    ASSERT_FALSE(port->drains.empty());
    const auto& drain = port->drains.back();
    EXPECT_EQ(drain.written, port->written.size()) << "after the last byte was written";
    ASSERT_GT(platform.clock.sleeps().size(), drain.sleeps);
    EXPECT_GE(drain.sleeps, sleepsBefore);
    EXPECT_EQ(platform.clock.sleeps()[drain.sleeps], 5000u) << "the settle follows the drain";
  }
}

TEST_F(ModuleFirmware, TheModulesRefusalsEndTheDownload) {
  struct Case {
    const char* what;
    sim::FaultPlan plan;
    int status;
  };
  const Case cases[] = {
      {"command refused", {sim::Fault::kRefuse, 0x1A, 1, 0}, 0x1A},
      {"interim acknowledge refused", {sim::Fault::kRefuse, 0xF2, 1, 1}, 0xF2},
      {"interim acknowledge missing", {sim::Fault::kNoAnswer, 0, 1, 1}, -2},
      {"final acknowledge damaged", {sim::Fault::kBadChecksum, 0, 1, 3}, -2},
  };
  const sim::Bytes data = Pattern(9000);  // interim acknowledges after 4096 and 8192 bytes
  for (const Case& c : cases) {
    module.state().firmware = sim::FirmwareImage();
    module.SetFault(c.plan);
    EXPECT_EQ(KelDownElfDataX(handle, kAddress, 0, data.data(), 9000, 0, nullptr), c.status)
        << c.what;
    module.SetFault(sim::FaultPlan());
  }
}

// The same module behind each USB link: frames of data, and one padded code block in parts,
// with no acknowledge.
class BlockModuleFirmware : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == DEVICE_USB) {
      driver.Attach(&module);
    } else {
      disks.SetLetter('E', os::kDriveRemovable, disks.AddModule(&module));
    }
    ASSERT_EQ(KelOpenDeviceEx(&handle, GetParam(), 0, 0, 2, 0), 0);
  }
  void TearDown() override { EXPECT_EQ(KelCloseDeviceEx(handle), 0); }

  test::ScopedFakePlatform platform;
  sim::VirtualModule module{5};
  test::VirtualUsbDriver driver{&platform};
  test::FakeUDisks disks{&platform};
  MorvexHandle handle = nullptr;
};

TEST_P(BlockModuleFirmware, DataAndCodeArriveWholeOnTheModule) {
  const sim::Bytes data = Pattern(10000);
  EXPECT_EQ(KelDownElfDataX(handle, kAddress, 0x2000, data.data(), 10000, 4, nullptr), 0);
  EXPECT_EQ(module.state().firmware.opcode, 0x37);
  EXPECT_EQ(module.state().firmware.data, data);

  sim::Bytes code = Pattern(1001);
  sim::Bytes expected = test::WordSwapped(code);
  expected.resize(0x12000, 0);
  EXPECT_EQ(KelBurnCode(handle, kAddress, 2, code.data(), 1001), 0);
  EXPECT_EQ(module.state().firmware.opcode, 0x1A);
  EXPECT_EQ(module.state().firmware.data, expected);
}

INSTANTIATE_TEST_SUITE_P(Links, BlockModuleFirmware, ::testing::Values(DEVICE_USB, DEVICE_UDISK),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == DEVICE_USB ? std::string("UsbDriver")
                                                           : std::string("MassStorage");
                         });

// The USB driver link's own result for a pipe write that keeps failing comes back unchanged.
TEST(UsbModuleFirmwareFault, AFailingPipeWriteIsReturnedAsTheLinksOwnResult) {
  test::ScopedFakePlatform platform;
  test::VirtualUsbDriver driver{&platform};
  sim::VirtualModule module{5};
  driver.Attach(&module);
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0), 0);
  driver.failingWrites = -1;
  driver.writesBeforeFailing = 1;  // the command goes out, the first data block does not
  const sim::Bytes data = Pattern(5000);
  EXPECT_EQ(KelDownElfData(handle, kAddress, 0, data.data(), 5000, 0, nullptr), 4);
  EXPECT_EQ(module.state().firmware.opcode, 0);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

}  // namespace
}  // namespace morvex
