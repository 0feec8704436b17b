// Automatic opening over a real pseudo-terminal: morvex-sim answers only at its own speed,
// so the password proof is what finds the rate COM1 must run at.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "sim_process.h"

namespace {

using morvex::test::SimProcess;

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kPort = 1;
constexpr int kMultiplier57600 = 6;
constexpr int kMultiplier115200 = 12;
// The module's password is 0A0B0C0D, most significant byte first; KelAutoOpen takes the same
// four bytes least significant first.
constexpr unsigned kPasswordArgument = 0x0D0C0B0A;

class AutoOpenOverPty : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle != nullptr) KelCloseDeviceEx(handle);
    unsetenv("MORVEX_COM1");
  }
  void StartSim(const std::vector<std::string>& options) {
    sim = std::make_unique<SimProcess>(options);
    ASSERT_FALSE(sim->path().empty()) << "morvex-sim did not start";
    setenv("MORVEX_COM1", sim->path().c_str(), 1);
  }
  // The password check waits only 1000 ms for its answer.
  int VerifyAt(int multiplier) {
    MorvexHandle probe = nullptr;
    if (KelOpenDeviceEx(&probe, DEVICE_COM, kPort, multiplier, 2, 0) != 0) return -100;
    const unsigned char password[4] = {0x0A, 0x0B, 0x0C, 0x0D};
    const int status = KelVfyPwd(probe, kAddress, password);
    KelCloseDeviceEx(probe);
    return status;
  }

  std::unique_ptr<SimProcess> sim;
  MorvexHandle handle = nullptr;
  int linkType = -7;
};

TEST_F(AutoOpenOverPty, TheSimulatorAnswersOnlyAtItsOwnSpeed) {
  StartSim({"--baud", std::to_string(kMultiplier115200), "--password", "0A0B0C0D"});
  EXPECT_EQ(VerifyAt(kMultiplier57600), -2);
  EXPECT_EQ(VerifyAt(kMultiplier115200), 0);
}

TEST_F(AutoOpenOverPty, PasswordProofFindsTheModulesSpeed) {
  StartSim({"--baud", std::to_string(kMultiplier115200), "--password", "0A0B0C0D"});
  ASSERT_EQ(KelAutoOpen(&handle, &linkType, kAddress, kPasswordArgument, 1), 0);
  EXPECT_EQ(linkType, DEVICE_COM);
  // The handle talks to the module: the port runs at 115200, the one speed it answers at.
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
}

}  // namespace
