// Firmware downloads through Debian's ser2net to a paced morvex-sim, which takes the bytes only
// at the line's speed: the serial server holds what the library wrote while its line carries
// it, so the library's settle must start when the last byte has crossed that line. Each case
// returns 0, the module holds exactly what was sent, and the simulator's log shows at least
// the 5000 ms settle between the last data packet and the next command.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "download_data.h"
#include "ser2net_process.h"
#include "sim_log_frames.h"
#include "sim_process.h"

namespace {

using morvex::test::Ser2netProcess;
using morvex::test::SimProcess;
using Bytes = std::vector<unsigned char>;

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kPort = 5;
constexpr int kPacketSizeCode = 2;  // 128-byte data packets
constexpr size_t kSerialCodeImage = 65792;
constexpr long kSettleMs = 5000;

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

using morvex::test::Pattern;

enum class Kind { kRaw, kRfc2217 };

struct Case {
  const char* name;
  Kind kind;
  int multiplier;  // x 9600 bit/s
  bool burnCode;   // else a 20,000-byte KelDownElfData
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class NetworkDownload : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    if (handle != nullptr) KelCloseDeviceEx(handle);
    unsetenv("MORVEX_COM5");
    std::remove(firmwareFile.c_str());
    std::remove(logFile.c_str());
  }

  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<Ser2netProcess> converter;
  MorvexHandle handle = nullptr;
  const std::string stem =
      ::testing::TempDir() + "morvex_netfw_" + std::to_string(getpid()) + "_" + GetParam().name;
  const std::string firmwareFile = stem + ".bin";
  const std::string logFile = stem + ".log";
};

TEST_P(NetworkDownload, SettlesAfterTheLastByteCrossedTheServersLine) {
  const Case& c = GetParam();
  if (morvex::test::Ser2netProgram().empty()) {
    if (InCi()) FAIL() << "ser2net is missing: run scripts/setup";
    GTEST_SKIP() << "skipped: ser2net is not installed (scripts/setup installs it)";
  }
  const std::string multiplier = std::to_string(c.multiplier);
  sim = std::make_unique<SimProcess>(std::vector<std::string>{
      "--pace", "--baud", multiplier, "--firmware-file", firmwareFile, "--log", logFile});
  ASSERT_FALSE(sim->path().empty()) << "morvex-sim did not start";
  // Raw TCP cannot set the line: the server's own settings carry the module's speed.
  converter =
      std::make_unique<Ser2netProcess>(sim->path(), std::to_string(c.multiplier * 9600) + "n82");
  ASSERT_TRUE(converter->running()) << "ser2net did not start";
  setenv("MORVEX_COM5",
         (c.kind == Kind::kRaw ? converter->RawName() : converter->Rfc2217Name()).c_str(), 1);
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, c.multiplier, kPacketSizeCode, 0), 0);

  Bytes sent;
  if (c.burnCode) {
    sent = Pattern(kSerialCodeImage, 1);
    ASSERT_EQ(KelBurnCode(handle, kAddress, 1, sent.data(), static_cast<int>(sent.size())), 0);
  } else {
    sent = Pattern(20000, 2);
    ASSERT_EQ(KelDownElfData(handle, kAddress, 0x08004000, sent.data(),
                             static_cast<int>(sent.size()), 0, nullptr),
              0);
  }
  // The next command reaches the module no earlier than the settle's end.
  ASSERT_EQ(KelGetEcho(handle, kAddress), 0);
  // The caller's buffer is left as it went out (a code image with its words swapped).
  EXPECT_EQ(morvex::test::ReadWholeFile(firmwareFile), sent);

  EXPECT_GE(morvex::test::PauseAfterLastEndOfData(morvex::test::HostFramesIn(logFile)), kSettleMs)
      << "the settle began before the last byte had crossed the line (log: " << logFile << ")";
}

std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Ser2net, NetworkDownload,
                         ::testing::Values(Case{"DownElfData9600RawTcp", Kind::kRaw, 1, false},
                                           Case{"DownElfData9600Rfc2217", Kind::kRfc2217, 1, false},
                                           Case{"BurnCode57600Rfc2217", Kind::kRfc2217, 6, true}),
                         NameOf);

}  // namespace
