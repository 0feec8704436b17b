// The DLL's serial link on COM1 when MORVEX_COM1 names a serial server: the test run sets it
// to an RFC 2217 port of ser2net bridging to a morvex-sim pty (the module's password is
// 0A0B0C0D, its speed 57600 bit/s).
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "sim_log_frames.h"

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

std::string Environment(const char* name) {
  char value[512] = {};
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? value : "";
}

// Run with a morvex-sim paced at 9600 bit/s behind ser2net: MORVEX_TEST_FIRMWARE_FILE is where
// it keeps each image that arrived whole, MORVEX_TEST_SIM_LOG its log (Windows paths). The
// serial server holds what the DLL wrote while its line carries it: the settle must begin
// only once the last byte has crossed, or the close would leave the module a cut image.
TEST(NetworkDownloadCom1, ADataDownloadAt9600SettlesAfterTheLastByteCrossedTheLine) {
  const std::string firmware = Environment("MORVEX_TEST_FIRMWARE_FILE");
  const std::string log = Environment("MORVEX_TEST_SIM_LOG");
  ASSERT_FALSE(firmware.empty() || log.empty()) << "the run sets both files";
  std::vector<unsigned char> data(20000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>((i * 131 + (i >> 8)) & 0xFF);
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, 1, 2, 0), 0);
  ASSERT_EQ(KelVfyPwd(handle, kAddress, kPassword), 0);
  EXPECT_EQ(KelDownElfData(handle, kAddress, 0x08004000, data.data(), static_cast<int>(data.size()),
                           0, nullptr),
            0);
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  std::ifstream file(firmware, std::ios::binary);
  EXPECT_EQ(std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {}), data);
  EXPECT_GE(morvex::test::PauseAfterLastEndOfData(morvex::test::HostFramesIn(log)), 5000);
}

}  // namespace
