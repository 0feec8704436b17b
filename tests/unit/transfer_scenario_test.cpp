// Templates, pages and images moved between the virtual module and the host through the real
// serial link on the fake serial port: what goes up comes back down intact.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "module_peer.h"
#include "module_state.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

// A virtual module sits behind a fake serial port, and the public calls reach it through a handle
// opened on the real serial link. Each test moves data one way, then the other, and checks the
// host copy or the module's own state. Where a download is checked, the destination in the module
// is cleared first, so a match cannot come from old content.
constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kFinger = 5;
constexpr int kImageBytes = 256 * 288;

class TransferScenario : public ::testing::Test {
 protected:
  // The peer is attached before the device is opened, so the module is already on the port when
  // the open call runs.
  void SetUp() override {
    ResetSettings();
    platform.serial.Attach(1, &peer);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0), 0);
  }
  // Removing the file does no harm in tests that never create it, because the result of remove is
  // ignored.
  void TearDown() override {
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    std::remove(path.c_str());
    ResetSettings();
  }
  // The order matters: the finger gives the image, and the image gives the template in the
  // numbered buffer. The return type is void because the ASSERT macros require it.
  void Capture(int buffer) {
    module.SetFinger(kFinger);
    ASSERT_EQ(KelGetImage(handle, kAddress), 0);
    ASSERT_EQ(KelGenChar(handle, kAddress, buffer), 0);
  }

  test::ScopedFakePlatform platform;
  sim::VirtualModule module{11};
  test::ModulePeer peer{&module};
  MorvexHandle handle = nullptr;
  std::string path = ::testing::TempDir() + "morvex_transfer_scenario.tpl";
};

TEST_F(TransferScenario, ATemplateThroughAFileMatchesItsFingerInAnotherBuffer) {
  Capture(1);
  ASSERT_EQ(KelUpChar2File(handle, kAddress, 1, path.c_str()), 0);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 0, SEEK_END);
  EXPECT_EQ(std::ftell(file), 512) << "raw template bytes, nothing added";
  std::fclose(file);

  // Buffer 2 is entry 1 here. Zeroing it means that the equality below can only come from the
  // download.
  module.state().buffers[1].fill(0);
  ASSERT_EQ(KelDownCharFromFile(handle, kAddress, 2, path.c_str()), 0);
  EXPECT_EQ(module.state().buffers[1], module.state().buffers[0]);
  // Starting at -1 makes a score that was never written fail the check below.
  int score = -1;
  EXPECT_EQ(KelMatch(handle, kAddress, &score), 0);
  EXPECT_GE(score, 100);
}

TEST_F(TransferScenario, AnImageGoesUpInNibblesAndComesBackInTheSameRowOrder) {
  Capture(1);
  // The filler has a nonzero low nibble, so a pixel that the upload skips can never equal a masked
  // value.
  std::vector<unsigned char> up(kImageBytes, 0x5A);
  int length = -1;
  ASSERT_EQ(KelUpImage(handle, kAddress, up.data(), &length), 0);
  EXPECT_EQ(length, kImageBytes);
  // A copy is taken because the module's image is overwritten later. Only the high four bits
  // survive the serial upload: 0xAB arrives as 0xA0.
  const sim::Bytes captured = module.state().image;
  for (int i = 0; i < kImageBytes; ++i)
    ASSERT_EQ(up[i], captured[i] & 0xF0) << "pixel " << i;

  module.state().image.assign(kImageBytes, 0);
  ASSERT_EQ(KelDownImage(handle, kAddress, up.data(), kImageBytes), 0);
  // The download reverses the rows, so the module holds them last first.
  for (int row = 0; row < 288; ++row) {
    // Steps of 51 test columns 0, 51, 102, 153, 204 and 255, which include both edges of every
    // row.
    for (int x = 0; x < 256; x += 51) {
      ASSERT_EQ(module.state().image[row * 256 + x], up[(287 - row) * 256 + x])
          << "row " << row << " x " << x;
    }
  }
}

// The notepad holds 16 pages of 32 bytes. Page 15 is the last and starts at 15 * 32 = 480, so its
// first and third bytes are read back at 480 and 482.
TEST_F(TransferScenario, TheInformationPageIsTheWholeNotepad) {
  const unsigned char page[32] = {1, 2, 3};
  ASSERT_EQ(KelWriteInfo(handle, kAddress, 15, page), 0);
  unsigned char inf[512] = {};
  ASSERT_EQ(KelReadInfPage(handle, kAddress, inf), 0);
  EXPECT_EQ(inf[15 * 32], 1);
  EXPECT_EQ(inf[15 * 32 + 2], 3);
}

}  // namespace
}  // namespace morvex
