// KelDownChar and KelDownChar_Test on the two USB links with a caller buffer shorter than the
// template length: only the caller's bytes are read (AddressSanitizer catches any read past
// the heap block), and the module still receives a whole template, the rest zeros.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_mass_storage.h"
#include "fake_platform.h"
#include "fake_usb_driver.h"
#include "module_state.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kTemplateLength = 512;
constexpr int kCallerBytes = 100;

class TemplateDownloadBounds : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ResetSettings();
    if (GetParam() == DEVICE_USB) {
      usb.Attach(&module);
    } else {
      disks.SetLetter('E', os::kDriveRemovable, disks.AddModule(&module));
    }
    ASSERT_EQ(KelOpenDeviceEx(&handle, GetParam(), 0, 0, 2, 0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    ResetSettings();
  }

  test::ScopedFakePlatform platform;
  test::VirtualUsbDriver usb{&platform};
  test::FakeUDisks disks{&platform};
  sim::VirtualModule module{11};
  MorvexHandle handle = nullptr;
};

TEST_P(TemplateDownloadBounds, AShortCallerBufferGoesOutFollowedByZeros) {
  // Exactly the caller's bytes on the heap: one byte further is outside the block.
  const auto caller = std::make_unique<unsigned char[]>(kCallerBytes);
  for (int i = 0; i < kCallerBytes; ++i)
    caller[i] = static_cast<unsigned char>(i * 5 + 3);
  std::vector<uint8_t> expected(kTemplateLength, 0);
  std::copy(caller.get(), caller.get() + kCallerBytes, expected.begin());

  struct Case {
    const char* what;
    int bufferId;
    int (*download)(MorvexHandle, int, const unsigned char*, int);
  };
  const Case cases[] = {
      {"KelDownChar", 1,
       [](MorvexHandle h, int id, const unsigned char* data, int length) {
         return KelDownChar(h, kAddress, id, data, length);
       }},
      {"KelDownChar_Test", 2,
       [](MorvexHandle h, int id, const unsigned char* data, int length) {
         return KelDownChar_Test(h, kAddress, id, data, length, 0, 350, 0xEF01, 0, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.download(handle, c.bufferId, caller.get(), kCallerBytes), 0);
    const auto& received = module.state().buffers[c.bufferId - 1];
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.end()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(UsbLinks, TemplateDownloadBounds,
                         ::testing::Values(DEVICE_USB, DEVICE_UDISK));

}  // namespace
}  // namespace morvex
