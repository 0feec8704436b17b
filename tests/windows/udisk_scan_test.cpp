// The mass-storage scan of the DLL against the real system calls: drive types of C..Z, the
// drives it opens and the disk interfaces. No module is attached here, so none is found.
#include <gtest/gtest.h>

#include "MorvexAPIEx.h"

namespace {

TEST(MassStorage, RealScanFindsNoModule) {
  int count = -7;
  EXPECT_EQ(KelGetUDiskNum(&count), 0);
  EXPECT_EQ(count, 0);
  MorvexHandle handle = MORVEX_NO_HANDLE;
  EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0), -1);
  EXPECT_EQ(handle, MORVEX_NO_HANDLE);
}

}  // namespace

namespace {

// COM1 is a morvex-sim pty at its default 57600 bit/s (the Serial* run); no USB module of
// either kind is attached, so the first serial attempt is the one that answers.
TEST(SerialAutoOpen, FindsTheModuleOnCom1WithItsPassword) {
  MorvexHandle handle = nullptr;
  int linkType = -7;
  ASSERT_EQ(KelAutoOpen(&handle, &linkType, 0xFFFFFFFF, 0, 1), 0);
  EXPECT_EQ(linkType, DEVICE_COM);
  EXPECT_EQ(KelGetEcho(handle, 0xFFFFFFFF), 0);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

}  // namespace
