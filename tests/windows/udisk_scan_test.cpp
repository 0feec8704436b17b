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
