/*
 * Checks how the handle layer turns a packet-size code into bytes, opens and closes through a link
 * type, and refuses a missing handle. Each test gets its own fake platform, whose list of closed
 * OS handles shows what a close released and in which order. Several tests allocate a record
 * directly and pass it on through HandleOf, so they need no open link. Such a record is handed to
 * FreeRecord only where no close of it has succeeded.
 */
#include "link/device_handle.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "protocol/link_contract.h"

namespace morvex {
namespace {

class Handles : public ::testing::Test {
 protected:
  test::ScopedFakePlatform platform;
};

TEST_F(Handles, PacketSizeCodeKeepsOnlyItsLowFiveBits) {
  struct Case {
    int code;
    int size;
  };
  // The size is 32 shifted left by the low five bits of the code. Code 33 keeps 1 and gives 64,
  // and -32 keeps 0 and gives 32. Code 4 still computes 512, so the conversion itself does no
  // range check.
  for (const Case c : {Case{0, 32}, Case{1, 64}, Case{2, 128}, Case{3, 256}, Case{33, 64},
                       Case{4, 512}, Case{-32, 32}}) {
    EXPECT_EQ(PacketSizeFromCode(c.code), c.size) << c.code;
  }
  // Code 26 shifts into the sign bit; the data phases refuse what is not 32..256.
  EXPECT_LT(PacketSizeFromCode(26), 0);
  EXPECT_FALSE(IsUsablePacketSize(PacketSizeFromCode(26)));
  EXPECT_FALSE(IsUsablePacketSize(PacketSizeFromCode(4)));
  EXPECT_TRUE(IsUsablePacketSize(PacketSizeFromCode(0)));
  EXPECT_TRUE(IsUsablePacketSize(PacketSizeFromCode(3)));
}

TEST_F(Handles, OpenOfAnUnknownLinkTypeLeavesTheVariableAlone) {
  // A non-null marker, so that a failed open that stored anything, even null, would show.
  MorvexHandle handle = reinterpret_cast<MorvexHandle>(0x1234);
  EXPECT_EQ(KelOpenDeviceEx(&handle, 3, 1, 6, 2, 0), -1);
  EXPECT_EQ(KelOpenDeviceEx(&handle, -1, 1, 6, 2, 0), -1);
  EXPECT_EQ(handle, reinterpret_cast<MorvexHandle>(0x1234));
  EXPECT_EQ(KelOpenDeviceEx(nullptr, DEVICE_COM, 1, 6, 2, 0), -1);
}

TEST_F(Handles, OpenHandsTheComputedPacketSizeToTheLink) {
  // Static because the lambda captures nothing and can reach only variables with static storage.
  static int seenSize;
  static const LinkOps fake = {[](MorvexHandle* out, int, int, int packetSize, int) {
                                 seenSize = packetSize;
                                 *out = HandleOf(AllocateRecord(DEVICE_COM, packetSize));
                                 return 0;
                               },
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
  ScopedLinkOps scope(DEVICE_COM, fake);
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 33, 0), 0);
  EXPECT_EQ(seenSize, 64);
  EXPECT_EQ(HandlePacketSize(handle), 64);
  EXPECT_EQ(HandleLinkType(handle), DEVICE_COM);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

// The status 1 sets this case apart from 0 for a completed close and -1 for an unknown link type.
TEST_F(Handles, CloseOfNoHandleDoesNothing) {
  EXPECT_EQ(KelCloseDeviceEx(nullptr), 1);
  EXPECT_EQ(KelCloseDeviceEx(MORVEX_NO_HANDLE), 1);
  EXPECT_EQ(Daru_CloseDevice(nullptr), 1);
  EXPECT_TRUE(platform.handles.closed.empty());
}

TEST_F(Handles, CloseReleasesOnlyTheLinksOpenHandles) {
  struct Case {
    int linkType;
    os::OsHandle device, writePipe, readPipe;
    std::vector<os::OsHandle> closed;
  };
  const Case cases[] = {
      {DEVICE_USB, 11, 12, 13, {12, 13, 11}},  // write pipe, read pipe, then the device
      {DEVICE_USB, 11, -1, 13, {13, 11}},      // a pipe that never opened is skipped
      {DEVICE_COM, 21, 0, 0, {21}},            // serial: fields 4 and 5 never read
      {DEVICE_UDISK, 31, 99, 98, {31}},       {DEVICE_COM, -1, -1, -1, {}},
  };
  // Comparing the vectors checks the order as well as the contents. The serial and UDISK cases put
  // values in the pipe fields that would turn up in the list if close used them. A record with
  // nothing open still closes with 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkType);
    platform.handles.closed.clear();
    DeviceHandle* record = AllocateRecord(c.linkType, 128);
    record->device = c.device;
    record->writePipe = c.writePipe;
    record->readPipe = c.readPipe;
    EXPECT_EQ(KelCloseDeviceEx(HandleOf(record)), 0);
    EXPECT_EQ(platform.handles.closed, c.closed);
  }
}

TEST_F(Handles, CloseOfAnUnknownLinkTypeKeepsTheRecord) {
  DeviceHandle* record = AllocateRecord(5, 32);
  record->device = 7;
  EXPECT_EQ(KelCloseDeviceEx(HandleOf(record)), -1);
  EXPECT_TRUE(platform.handles.closed.empty());
  // Reading the record after the refused close is valid only because that close did not free it,
  // which is also why the test frees it.
  EXPECT_EQ(record->device, 7);
  FreeRecord(record);
}

TEST_F(Handles, AccessorsAndSetterRefuseNoHandle) {
  EXPECT_EQ(HandleLinkType(nullptr), -1);
  EXPECT_EQ(HandlePacketSize(nullptr), -1);
  EXPECT_EQ(HandleLinkType(MORVEX_NO_HANDLE), -1);
  EXPECT_EQ(SetHandlePacketSize(nullptr, 64), -1);
  EXPECT_EQ(NolSetPackSize(nullptr, 2), -1);
  EXPECT_EQ(NolSetPackSize(MORVEX_NO_HANDLE, 2), -1);
}

TEST_F(Handles, NolSetPackSizeChangesOnlyTheHostSide) {
  DeviceHandle* record = AllocateRecord(DEVICE_COM, 128);
  const MorvexHandle handle = HandleOf(record);
  EXPECT_EQ(NolSetPackSize(handle, 1), 0);
  EXPECT_EQ(HandlePacketSize(handle), 64);
  // Only the low five bits count here too: 35 keeps 3, and 32 shifted left by 3 is 256.
  EXPECT_EQ(NolSetPackSize(handle, 35), 0);
  EXPECT_EQ(HandlePacketSize(handle), 256);
  FreeRecord(record);
}

TEST_F(Handles, LinksWithoutABackendFindNoModule) {
  MorvexHandle handle = nullptr;
  EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0), -1);
  EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0), -1);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace morvex
