// A whole session over DEVICE_USB: the virtual module behind the fake driver, reached through
// the real USB driver link and the public API, enrolment and search as on the serial link.
#include <gtest/gtest.h>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fake_usb_driver.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

// The tests play a user's session: a finger is put on the virtual module, and capture, enrolment,
// search and deletion run through the public functions. The fixture counts the devices, opens the
// single one and, at the end, checks that closing leaves no driver handle open. Capture fills a
// module buffer and SearchWith builds on it, leaving its outcome in found and score. Templates
// stay in the module between calls, so the order of steps within a test matters.
constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kFingerA = 1;
constexpr int kFingerB = 2;
constexpr int kSlot = 5;
constexpr int kWholeLibrary = 1000;

class UsbScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    driver.Attach(&module);
    int count = 0;
    ASSERT_EQ(KelGetUSBDevNum(&count), 0);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    EXPECT_EQ(driver.OpenHandles(), 0);
  }

  // The capture must come before KelGenChar, which works on the image the module holds. A failed
  // assertion here ends this helper but not the calling test.
  void Capture(int finger, int buffer) {
    module.SetFinger(finger);
    ASSERT_EQ(KelGetImage(handle, kAddress), 0);
    ASSERT_EQ(KelGenChar(handle, kAddress, buffer), 0);
  }
  int SearchWith(int finger) {
    Capture(finger, 1);
    // Reset before each search, so that values from an earlier one cannot pass for new results.
    found = -7;
    score = -7;
    return KelSearch(handle, kAddress, 1, 0, kWholeLibrary, &found, &score);
  }

  test::ScopedFakePlatform platform;
  test::VirtualUsbDriver driver{&platform};
  sim::VirtualModule module{11};
  MorvexHandle handle = nullptr;
  int found = -7;
  int score = -7;
};

TEST_F(UsbScenario, EnrolStoreSearchCountAndDelete) {
  // Both buffers are filled from the same finger before KelRegModule, and buffer 1 is then stored.
  Capture(kFingerA, 1);
  Capture(kFingerA, 2);
  ASSERT_EQ(KelRegModule(handle, kAddress), 0);
  ASSERT_EQ(KelStoreChar(handle, kAddress, 1, kSlot), 0);

  ASSERT_EQ(SearchWith(kFingerA), 0);
  EXPECT_EQ(found, kSlot);
  const int ownScore = score;
  EXPECT_GE(ownScore, 100);
  // Finger B was not enrolled, so the search ends with 9, the code for no match.
  EXPECT_EQ(SearchWith(kFingerB), 9);
  EXPECT_LT(score, ownScore);

  int count = -7;
  EXPECT_EQ(KelTemplateNum(handle, kAddress, &count), 0);
  EXPECT_EQ(count, 1);
  unsigned char index[32] = {};
  EXPECT_EQ(KelReadIndexTable(handle, kAddress, 0, index), 0);  // a 512-byte read
  // One bit stands for one slot: slot 5 gives 1 << 5 = 32, and equality also rules out other slots
  // in this byte.
  EXPECT_EQ(index[0], 1 << kSlot);

  EXPECT_EQ(KelDelChar(handle, kAddress, kSlot, 1), 0);
  // The finger that was found before now gets 9, so the deletion reached the module's library.
  EXPECT_EQ(SearchWith(kFingerA), 9);
}

TEST_F(UsbScenario, AutomaticEnrolmentAndSearchReadSeveralAnswers) {
  module.SetFinger(kFingerA);
  EXPECT_EQ(KelAutoLogin(handle, kAddress, 0, 2, kSlot, 0), 0);
  EXPECT_EQ(KelAutoSearch(handle, kAddress, 1, 0, kWholeLibrary, &found, &score), 0);
  EXPECT_EQ(found, kSlot);
}

TEST_F(UsbScenario, TheModulesRefusalsComeBackAsTheirCodes) {
  module.SetFinger(0);
  EXPECT_EQ(KelGetImage(handle, kAddress), 2);
  // The same password as the bytes 1, 2, 3, 4 below, highest byte first. Until it is verified the
  // module refuses the echo.
  module.SetPassword(0x01020304);
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0x13);
  const unsigned char password[4] = {1, 2, 3, 4};
  EXPECT_EQ(KelVfyPwd(handle, kAddress, password), 0);
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
}

TEST_F(UsbScenario, AModuleThatDoesNotAnswerGivesMinusTwo) {
  // The fault covers one command: the first echo goes unanswered and the second succeeds on the
  // same handle, so a missing answer does not close the link.
  module.SetFault({sim::Fault::kNoAnswer, 0x01, 1, 0});
  EXPECT_EQ(KelGetEcho(handle, kAddress), -2);
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
}

}  // namespace
}  // namespace morvex
