// The USB driver link through the public API on a system without the maker's driver: the
// real enumeration of the driver's class runs (device setup under Wine; on Linux, where no
// such driver exists, the integration tier builds this file against the shared library) and
// finds nothing.
#include <gtest/gtest.h>

#include "MorvexAPIEx.h"

namespace {

const MorvexHandle kUntouched = reinterpret_cast<MorvexHandle>(0x5A5A);

TEST(UsbDriverAbsent, CountsNoModuleAndEveryOpenFails) {
  int count = -7;
  EXPECT_EQ(KelGetUSBDevNum(&count), 0);
  EXPECT_EQ(count, 0);
  for (const int index : {0, 1, -1}) {
    MorvexHandle handle = kUntouched;
    EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, index), -1) << index;
    EXPECT_EQ(handle, kUntouched) << index;
  }
}

}  // namespace
