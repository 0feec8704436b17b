// Transfers on the block links against the virtual module through a stand-in link that carries
// each block operation straight to the module's block interface (quarters on the USB driver
// link, halves on mass storage), apart from any link code: templates, files and images make
// the whole round trip. The real links run the same in usb_driver_transfers_test.cpp and
// udisk_transfers_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "module_state.h"
#include "protocol/link_contract.h"
#include "protocol/packet.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

// The public transfer calls run here over a substitute table of link functions that pass blocks
// directly to a virtual module. Every test runs once per link type, and the fixture installs the
// table for that type. The link functions find the module and the link type through two globals,
// which are set before a handle is made and must stay valid until its record is freed. The tests
// then compare the module's buffers, or the data read back, with what was sent.
constexpr unsigned kAddress = 0xFFFFFFFF;
// One byte per pixel, 256 columns by 288 rows.
constexpr int kImageBytes = 73728;

// The link functions receive only a handle and no fixture, so they reach the module through this
// pointer. It is null outside SetUp and TearDown, and they must not be called then.
sim::VirtualModule* gModule = nullptr;
int gLinkType = DEVICE_USB;

// Opening always fails; the tests get their handle from AllocateRecord instead.
int Open(MorvexHandle*, int, int, int, int) {
  return -1;
}
// Success is 1 and failure 0, as in WriteRaw, whereas the block functions below return 0 for
// success.
int Send(MorvexHandle, uint32_t address, const uint8_t* body) {
  uint8_t frame[kFrameBufferSize];
  int length = 0;
  if (!FrameForSend(address, body, frame, &length)) return 0;
  gModule->OnBlockWrite(frame, static_cast<size_t>(length));
  return 1;
}
// An empty block means that no answer is waiting and gives 0 without parsing. Otherwise the result
// of ExtractBody is passed on.
int Receive(MorvexHandle, uint8_t* reply, int readSize, int) {
  const sim::Bytes block = gModule->OnBlockRead(static_cast<size_t>(readSize));
  int bodyLength = 0;
  return block.empty()
             ? 0
             : ExtractBody(block.data(), static_cast<int>(block.size()), reply, &bodyLength);
}
int WriteRaw(MorvexHandle, const uint8_t* data, int length) {
  gModule->OnBlockWrite(data, static_cast<size_t>(length));
  return 1;
}
// Returns 16 when the module has nothing to give and 0 otherwise. The wait argument is unused
// because the module answers within the call.
int BlockRead(MorvexHandle, uint8_t* buffer, int length, int) {
  const sim::Bytes block = gModule->OnBlockRead(static_cast<size_t>(length));
  std::copy(block.begin(), block.end(), buffer);
  return block.empty() ? 16 : 0;
}
int BlockReadAsked(MorvexHandle handle, uint8_t* buffer, int* length, int wait) {
  return BlockRead(handle, buffer, *length, wait);
}
int BlockWrite(MorvexHandle, const uint8_t* data, int length) {
  gModule->OnBlockWrite(data, static_cast<size_t>(length));
  return 0;
}
// The second half lands directly behind the first, so length must be even. A failed first read
// returns -1 at once and leaves the second half unread.
int HalvedRead(MorvexHandle handle, uint8_t* buffer, int length) {
  if (BlockRead(handle, buffer, length / 2, 0) != 0) return -1;
  return BlockRead(handle, buffer + length / 2, length / 2, 0);
}
// With 512 bytes, the USB driver link sends 128 bytes from offsets 0, 128, 256 and 384, and mass
// storage sends 256 from 0 and 256. The length must divide evenly by the number of parts for every
// byte to be sent.
int SplitWrite(MorvexHandle, const uint8_t* data, int length) {
  const int parts = gLinkType == DEVICE_USB ? 4 : 2;
  for (int k = 0; k < parts; ++k)
    gModule->OnBlockWrite(data + k * length / parts, static_cast<size_t>(length / parts));
  return 0;
}

// The entries are matched by position, so their order must follow the members of LinkOps.
const LinkOps kModuleBlockLink = {Open,           Send,       Receive,    WriteRaw,
                                  BlockReadAsked, BlockWrite, HalvedRead, SplitWrite};

class BlockTransfer : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ResetSettings();
    gModule = &module;
    gLinkType = GetParam();
    handle = HandleOf(AllocateRecord(GetParam(), 128));
  }
  // The record is freed while the module and the link table still exist, since members are
  // destroyed only after TearDown.
  void TearDown() override {
    FreeRecord(RecordOf(handle));
    gModule = nullptr;
    ResetSettings();
  }
  test::ScopedFakePlatform platform;
  sim::VirtualModule module{5};
  ScopedLinkOps link{GetParam(), kModuleBlockLink};
  MorvexHandle handle = nullptr;
};

TEST_P(BlockTransfer, ATemplateFileOf512BytesRoundTrips) {
  module.SetFinger(2);
  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  ASSERT_EQ(KelGenChar(handle, kAddress, 1), 0);
  // The link type is part of the name so that the two instantiations do not share a file.
  const std::string path =
      ::testing::TempDir() + "morvex_block_" + std::to_string(GetParam()) + ".tpl";
  ASSERT_EQ(KelUpChar2File(handle, kAddress, 1, path.c_str()), 0);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 0, SEEK_END);
  EXPECT_EQ(std::ftell(file), 512);
  std::fclose(file);

  ASSERT_EQ(KelDownCharFromFile(handle, kAddress, 3, path.c_str()), 0);
  // Buffer numbers start at 1 in the calls and at 0 in the module state, so buffers 3 and 1 are
  // entries 2 and 0.
  EXPECT_EQ(module.state().buffers[2], module.state().buffers[0]);
  std::remove(path.c_str());
}

TEST_P(BlockTransfer, AnImageGoesDownRowsReversedAndComesBackWhole) {
  // Each value mixes the row number with a column pattern, so swapped rows or lost low bits show
  // up. Sums above 255 wrap: row 256 starts again near 0.
  std::vector<unsigned char> image(kImageBytes);
  for (int i = 0; i < kImageBytes; ++i)
    image[i] = static_cast<unsigned char>(i / 256 + i % 7);
  ASSERT_EQ(KelDownImage(handle, kAddress, image.data(), kImageBytes), 0);
  std::vector<unsigned char> back(kImageBytes);
  int length = 0;
  ASSERT_EQ(KelUpImage(handle, kAddress, back.data(), &length), 0);
  EXPECT_EQ(length, kImageBytes);
  // Row 0 of the returned image must equal row 287 of the one sent.
  for (int row = 0; row < 288; ++row) {
    ASSERT_TRUE(std::equal(back.begin() + row * 256, back.begin() + row * 256 + 256,
                           image.begin() + (287 - row) * 256))
        << "row " << row << ": all 8 bits of each pixel, last row first";
  }
}

INSTANTIATE_TEST_SUITE_P(UsbLinks, BlockTransfer, ::testing::Values(DEVICE_USB, DEVICE_UDISK),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == DEVICE_USB ? std::string("UsbDriver")
                                                           : std::string("MassStorage");
                         });

}  // namespace
}  // namespace morvex
