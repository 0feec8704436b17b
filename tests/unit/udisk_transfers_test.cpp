// Transfers on DEVICE_UDISK through the real mass-storage link and the fake disks: what the
// vendor reads and writes carry (one block, halves) and the round trips through the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_mass_storage.h"
#include "fake_platform.h"
#include "module_state.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

// Each test drives the public Kel functions on one open handle, behind which a virtual module sits
// on a fake removable disk, and then checks both ends: the requests the disk logged and the
// buffers or module state that result. The fixture opens the handle before a test and closes it
// after. The log grows through a whole test, so a test notes its size just before the call of
// interest and compares the lengths from there on.
constexpr unsigned kAddress = 0xFFFFFFFF;
// An image is 288 rows of 256 bytes: 288 * 256 = 73728.
constexpr int kImageBytes = 73728;
constexpr uint8_t kWrite = 0x86;
constexpr uint8_t kRead = 0x85;

class UDiskTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    // The unit number that comes back ties letter E to this module, so both steps must precede the
    // open.
    unit = disks.AddModule(&module);
    disks.SetLetter('E', os::kDriveRemovable, unit);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    ResetSettings();
  }
  // Lengths of the requests with `opcode` from request number `from` on.
  std::vector<uint32_t> Lengths(uint8_t opcode, size_t from) const {
    std::vector<uint32_t> lengths;
    for (size_t i = from; i < disks.requests.size(); ++i) {
      if (disks.requests[i].opcode == opcode) lengths.push_back(disks.requests[i].length);
    }
    return lengths;
  }

  test::ScopedFakePlatform platform;
  // Built on the platform's address, so platform has to stay declared above it.
  test::FakeUDisks disks{&platform};
  sim::VirtualModule module{4};
  MorvexHandle handle = nullptr;
  int unit = -1;
};

TEST_F(UDiskTransfers, ATemplateFileOf512BytesRoundTrips) {
  module.SetFinger(6);
  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  ASSERT_EQ(KelGenChar(handle, kAddress, 1), 0);
  const std::string path = ::testing::TempDir() + "morvex_udisk_round_trip.tpl";
  // Marked after the capture and GenChar, so that their own requests stay out of the counts.
  size_t from = disks.requests.size();
  ASSERT_EQ(KelUpChar2File(handle, kAddress, 1, path.c_str()), 0);
  EXPECT_EQ(Lengths(kRead, from), std::vector<uint32_t>{512}) << "no acknowledge read";
  from = disks.requests.size();
  ASSERT_EQ(KelDownCharFromFile(handle, kAddress, 2, path.c_str()), 0);
  // The 13 bytes are the command frame: 11 bytes of framing and two of payload. The template
  // follows as one block.
  EXPECT_EQ(Lengths(kWrite, from), (std::vector<uint32_t>{13, 512}));
  EXPECT_TRUE(Lengths(kRead, from).empty());
  // The API counts buffers from 1 and the state from 0, so buffer 2 is buffers[1].
  EXPECT_EQ(module.state().buffers[1], module.state().buffers[0]);
  std::remove(path.c_str());
}

// The caller's length is what the disk reports it moved, not the template length asked for.
TEST_F(UDiskTransfers, AnUploadedTemplateReportsTheCountTheDiskMoved) {
  disks.Script(unit, {true, 13, {}});                            // the command write
  disks.Script(unit, {true, 300, sim::Bytes(300, uint8_t{7})});  // the template read
  std::vector<unsigned char> buffer(512);
  int length = 0;
  const size_t from = disks.requests.size();
  ASSERT_EQ(KelUpChar(handle, kAddress, 1, buffer.data(), &length), 0);
  EXPECT_EQ(Lengths(kRead, from), std::vector<uint32_t>{512});
  EXPECT_EQ(length, 300);
  EXPECT_EQ(buffer[299], 7);
}

TEST_F(UDiskTransfers, AnImageGoesDownAndUpInHalves) {
  std::vector<unsigned char> image(kImageBytes);
  // The value mixes row and column, so a misplaced row shows. Byte 256, the start of row 1, is 1 *
  // 5 + 256 % 3 = 6.
  for (int i = 0; i < kImageBytes; ++i)
    image[i] = static_cast<unsigned char>(i / 256 * 5 + i % 3);
  size_t from = disks.requests.size();
  ASSERT_EQ(KelDownImage(handle, kAddress, image.data(), kImageBytes), 0);
  EXPECT_EQ(Lengths(kWrite, from), (std::vector<uint32_t>{12, 36864, 36864}));

  std::vector<unsigned char> back(kImageBytes);
  int length = 0;
  from = disks.requests.size();
  ASSERT_EQ(KelUpImage(handle, kAddress, back.data(), &length), 0);
  EXPECT_EQ(Lengths(kRead, from), (std::vector<uint32_t>{36864, 36864}));
  EXPECT_EQ(length, kImageBytes);
  for (int row = 0; row < 288; ++row) {
    // The upload hands rows back in reverse: row 0 of the result is row 287 of what was sent.
    ASSERT_TRUE(std::equal(back.begin() + row * 256, back.begin() + row * 256 + 256,
                           image.begin() + (287 - row) * 256))
        << "row " << row;
  }
}

TEST_F(UDiskTransfers, TheInformationPageIsOne512ByteRead) {
  module.state().notepad[2][0] = 0x5E;
  std::vector<unsigned char> page(512);
  const size_t from = disks.requests.size();
  ASSERT_EQ(KelReadInfPage(handle, kAddress, page.data()), 0);
  EXPECT_EQ(Lengths(kRead, from), std::vector<uint32_t>{512});
  // Notepad page 2 begins at byte 64, after two pages of 32 bytes.
  EXPECT_EQ(page[64], 0x5E);
}

}  // namespace
}  // namespace morvex
