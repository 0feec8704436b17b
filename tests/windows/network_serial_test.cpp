// The DLL's serial link on COM1 when MORVEX_COM1 names a serial server: the test run sets it
// to an RFC 2217 port of ser2net bridging to a morvex-sim pty (the module's password is
// 0A0B0C0D, its speed 57600 bit/s).
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "MorvexAPIEx.h"

namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kPort = 1;
constexpr int kMultiplier57600 = 6;
constexpr int kMultiplier115200 = 12;
constexpr unsigned char kPassword[4] = {0x0A, 0x0B, 0x0C, 0x0D};

class NetworkSerialCom1 : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_GT(GetEnvironmentVariableA("MORVEX_COM1", name, sizeof name), 0u)
        << "the run sets MORVEX_COM1 to rfc2217://...";
    ASSERT_EQ(std::string(name).rfind("rfc2217://", 0), 0u) << name;
  }
  void TearDown() override {
    if (handle != nullptr) KelCloseDeviceEx(handle);
  }

  int VerifyAt(int multiplier) {
    MorvexHandle probe = nullptr;
    if (KelOpenDeviceEx(&probe, DEVICE_COM, kPort, multiplier, 2, 0) != 0) return -100;
    const int status = KelVfyPwd(probe, kAddress, kPassword);
    KelCloseDeviceEx(probe);
    return status;
  }

  MorvexHandle handle = nullptr;
};

TEST_F(NetworkSerialCom1, TheSpeedSetReachesTheModule) {
  EXPECT_EQ(VerifyAt(kMultiplier115200), -2);
  EXPECT_EQ(VerifyAt(kMultiplier57600), 0);
}

TEST_F(NetworkSerialCom1, BytesFFPassIntactBothWays) {
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, kMultiplier57600, 2, 0), 0);
  std::vector<unsigned char> feature(512);
  for (size_t i = 0; i < feature.size(); ++i)
    feature[i] = i % 2 == 0 ? 0xFF : static_cast<unsigned char>(i);
  ASSERT_EQ(KelDownChar(handle, kAddress, 1, feature.data(), static_cast<int>(feature.size())), 0);
  unsigned char back[2048] = {};
  int length = 0;
  ASSERT_EQ(KelUpChar(handle, kAddress, 1, back, &length), 0);
  ASSERT_EQ(length, 512);
  EXPECT_TRUE(std::equal(feature.begin(), feature.end(), back));
}

TEST_F(NetworkSerialCom1, AutoOpenWithThePasswordFindsTheModule) {
  int linkType = -7;
  // KelAutoOpen takes the password's bytes least significant first.
  ASSERT_EQ(KelAutoOpen(&handle, &linkType, kAddress, 0x0D0C0B0A, 1), 0);
  EXPECT_EQ(linkType, DEVICE_COM);
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
}

}  // namespace
