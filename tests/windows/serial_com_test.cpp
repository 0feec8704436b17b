// The DLL's serial link on COM1, which the test run maps to a pseudo-terminal served by
// morvex-sim. Rates are not checked here (Wine changes some of them), nor is the refusal of a
// second open (Wine does not enforce share modes on serial devices).
#include <gtest/gtest.h>

#include <vector>

#include "MorvexAPIEx.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kPort = 1;
constexpr int kMultiplier57600 = 6;

// The echo command (0x53) to any module, framed by hand as Kel_SB's callers do.
const Bytes kEchoFrame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x53, 0x00, 0x57};

class SerialCom1 : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle != nullptr) KelCloseDeviceEx(handle);
  }

  int Echo(int wantReply = 1) {
    dataLength = -5;
    return Kel_SB(handle, 0xFFFFFFFF, kEchoFrame.data(), static_cast<int>(kEchoFrame.size()), data,
                  &dataLength, wantReply);
  }

  MorvexHandle handle = nullptr;
  unsigned char data[350] = {};
  int dataLength = -5;
};

TEST_F(SerialCom1, OpensEchoesAndCloses) {
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, kMultiplier57600, 2, 0), 0);
  EXPECT_EQ(Echo(), 0);
  EXPECT_EQ(dataLength, 0);
  EXPECT_EQ(Echo(0), 0);
  EXPECT_EQ(Echo(), 0);  // the send purges the answer nobody read
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  handle = nullptr;
}

TEST_F(SerialCom1, ReopensAfterClose) {
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, kMultiplier57600, 2, 0), 0);
    EXPECT_EQ(Echo(), 0);
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    handle = nullptr;
  }
}

TEST_F(SerialCom1, PortsOutsideTheRangeDoNotOpen) {
  for (int port : {0, 17}) {
    EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, port, kMultiplier57600, 2, 0), -1);
    EXPECT_EQ(handle, nullptr);
  }
}

}  // namespace
