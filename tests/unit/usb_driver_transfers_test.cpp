// Transfers on DEVICE_USB through the real USB driver link and the virtual driver: what the
// pipes carry (one block, halves, quarters) and the round trips through the virtual module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fake_usb_driver.h"
#include "module_state.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

using Pipe = test::VirtualUsbDriver::Pipe;

constexpr unsigned kAddress = 0xFFFFFFFF;
// 288 rows of 256 bytes. A quarter is 18432 bytes and a half 36864.
constexpr int kImageBytes = 73728;

// One module is attached and opened for each test. The driver logs the pipe transfers of the whole
// test, so a test saves the log size before a call and passes it to Transfers to see just that
// call's share.
class UsbDriverTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    driver.Attach(&module);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0), 0);
  }
  void TearDown() override {
    // The close must return 0 even where a test has already made the link give up its handles.
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    ResetSettings();
  }
  // Lengths of the pipe transfers in `pipe` direction since call number `from`.
  std::vector<uint32_t> Transfers(Pipe pipe, size_t from) const {
    std::vector<uint32_t> lengths;
    for (size_t i = from; i < driver.pipeCalls.size(); ++i) {
      if (driver.pipeCalls[i].pipe == pipe) lengths.push_back(driver.pipeCalls[i].length);
    }
    return lengths;
  }

  test::ScopedFakePlatform platform;
  test::VirtualUsbDriver driver{&platform};
  sim::VirtualModule module{9};
  MorvexHandle handle = nullptr;
};

TEST_F(UsbDriverTransfers, ATemplateFileOf512BytesRoundTrips) {
  module.SetFinger(3);
  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  ASSERT_EQ(KelGenChar(handle, kAddress, 1), 0);
  const std::string path = ::testing::TempDir() + "morvex_usb_round_trip.tpl";
  // Taken here so that the answers to the capture and GenChar do not count as reads of the upload.
  size_t from = driver.pipeCalls.size();
  ASSERT_EQ(KelUpChar2File(handle, kAddress, 1, path.c_str()), 0);
  EXPECT_EQ(Transfers(Pipe::kRead, from), std::vector<uint32_t>{512}) << "no acknowledge read";

  from = driver.pipeCalls.size();
  ASSERT_EQ(KelDownCharFromFile(handle, kAddress, 2, path.c_str()), 0);
  EXPECT_EQ(Transfers(Pipe::kWrite, from), (std::vector<uint32_t>{13, 512}));
  EXPECT_TRUE(Transfers(Pipe::kRead, from).empty());
  EXPECT_EQ(module.state().buffers[1], module.state().buffers[0]);
  // Both buffers now hold the same template, so the match has to succeed. The score itself is not
  // checked.
  int score = -1;
  EXPECT_EQ(KelMatch(handle, kAddress, &score), 0);
  std::remove(path.c_str());
}

TEST_F(UsbDriverTransfers, AnImageGoesDownInQuartersAndComesUpInHalves) {
  std::vector<unsigned char> image(kImageBytes);
  // Row and column both enter the value. Byte 513 lies in row 2 and becomes 2 * 3 + 513 % 5 = 9.
  for (int i = 0; i < kImageBytes; ++i)
    image[i] = static_cast<unsigned char>(i / 256 * 3 + i % 5);
  size_t from = driver.pipeCalls.size();
  ASSERT_EQ(KelDownImage(handle, kAddress, image.data(), kImageBytes), 0);
  // The command frame goes first, then four parts of 73728 / 4 bytes. The upload below uses two
  // parts instead.
  EXPECT_EQ(Transfers(Pipe::kWrite, from), (std::vector<uint32_t>{12, 18432, 18432, 18432, 18432}));

  std::vector<unsigned char> back(kImageBytes);
  int length = 0;
  from = driver.pipeCalls.size();
  ASSERT_EQ(KelUpImage(handle, kAddress, back.data(), &length), 0);
  EXPECT_EQ(Transfers(Pipe::kRead, from), (std::vector<uint32_t>{36864, 36864}));
  EXPECT_EQ(length, kImageBytes);
  for (int row = 0; row < 288; ++row) {
    // Rows come back in reverse order, so row 0 is compared with row 287 of the source.
    ASSERT_TRUE(std::equal(back.begin() + row * 256, back.begin() + row * 256 + 256,
                           image.begin() + (287 - row) * 256))
        << "row " << row;
  }
}

TEST_F(UsbDriverTransfers, TheLinksOwnFailureComesBackUnchanged) {
  // A block read has twelve attempts, so twelve failures use them all up. With eleven the last
  // attempt would succeed.
  driver.failingReads = 12;
  std::vector<unsigned char> buffer(512);
  // Starts at -1 so that the 512 found afterwards must come from the call, although the call
  // fails.
  int length = -1;
  EXPECT_EQ(KelUpChar(handle, kAddress, 1, buffer.data(), &length), 16) << "twelve failed reads";
  EXPECT_EQ(length, 512) << "written before the transfer";

  // A command write whose request does not complete closes the link: -1 now and later.
  driver.requestsTimeOut = true;
  EXPECT_EQ(KelReadInfPage(handle, kAddress, buffer.data()), -1);
  driver.requestsTimeOut = false;
  // The driver answers again by now, but the handles are gone, so the call still fails.
  EXPECT_EQ(KelDownChar(handle, kAddress, 1, buffer.data(), 512), -1);
}

}  // namespace
}  // namespace morvex
