// The host state that commands change: the handle's packet size after a write of the
// packet-size register, and the image byte size that KelGetRawImage sets.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "scripted_link.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

using test::ScriptedLink;

// Runs commands against a scripted link and then reads the state kept on the host. The table part
// sends register writes with an accepting, refusing or missing answer and compares both the
// returned status and the handle's packet size. The image part starts from a deliberately
// different byte size, so it can tell whether a capture call changed the shared settings and
// whether that happened before the send.
constexpr unsigned kAddress = 0xFFFFFFFF;
// None of the accepted packet-size rows ends at 64, so an unchanged size cannot be mistaken for an
// update.
constexpr int kStartSize = 64;

struct RegisterCase {
  std::string name;
  std::function<int(MorvexHandle)> call;
  // Kept apart from a refusal: 0x1A comes back as the status itself, while an empty value leads to
  // -2.
  std::optional<uint8_t> answer;  // none: the module does not answer
  int status;
  int packetSize;  // afterwards
};

std::vector<RegisterCase> RegisterCases() {
  const auto writeReg = [](int reg, int value) {
    return [=](MorvexHandle h) { return KelWriteReg(h, kAddress, reg, value); };
  };
  const auto setPacketSize = [](int value) {
    return [=](MorvexHandle h) { return KelSetPacketSize(h, kAddress, value); };
  };
  // The expected sizes follow 32 << value: value 0 gives 32, value 2 gives 128 and value 3 gives
  // 256. Registers 4 and 5 get values that would change the size if the register number were
  // ignored.
  return {
      {"Reg6Value2Accepted", writeReg(6, 2), 0x00, 0, 128},
      {"Reg6Value3Accepted", writeReg(6, 3), 0x00, 0, 256},
      {"Reg6Value0Accepted", writeReg(6, 0), 0x00, 0, 32},
      {"Reg6Refused", writeReg(6, 3), 0x1A, 0x1A, kStartSize},
      {"Reg6Unanswered", writeReg(6, 3), std::nullopt, -2, kStartSize},
      {"Reg5Accepted", writeReg(5, 3), 0x00, 0, kStartSize},
      {"Reg4Accepted", writeReg(4, 2), 0x00, 0, kStartSize},
      // The module takes the register number's low byte, 6, and the host follows it.
      {"Reg262IsReg6OnTheWire", writeReg(0x106, 3), 0x00, 0, 256},
      {"SetPacketSize3Accepted", setPacketSize(3), 0x00, 0, 256},
      {"SetPacketSize3Refused", setPacketSize(3), 0x1A, 0x1A, kStartSize},
      {"SetSecurLevelAccepted", [](MorvexHandle h) { return KelSetSecurLevel(h, kAddress, 3); },
       0x00, 0, kStartSize},
      {"SetBaudAccepted", [](MorvexHandle h) { return KelSetBaud(h, kAddress, 2); }, 0x00, 0,
       kStartSize},
  };
}

class RegisterWrite : public ::testing::TestWithParam<RegisterCase> {
 protected:
  test::ScopedFakePlatform platform;
  ScriptedLink link{DEVICE_COM, kStartSize};
};

TEST_P(RegisterWrite, ThePacketSizeFollowsOnlyAnAcceptedPacketSizeRegister) {
  if (GetParam().answer) {
    link.QueueAck(*GetParam().answer);
  } else {
    link.QueueNoAnswer();
  }
  EXPECT_EQ(GetParam().call(link.handle()), GetParam().status);
  // Read after the call on the same handle, so an update made before the answer was checked would
  // show in the refused and unanswered rows.
  EXPECT_EQ(HandlePacketSize(link.handle()), GetParam().packetSize);
}

INSTANTIATE_TEST_SUITE_P(Registers, RegisterWrite, ::testing::ValuesIn(RegisterCases()),
                         [](const ::testing::TestParamInfo<RegisterCase>& info) {
                           return info.param.name;
                         });

// The settings outlive a single test, so they are reset on both sides; otherwise the 1000 set here
// would leak into later tests.
class RawImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    Settings().imageByteSize = 1000;  // as a smaller image size set earlier would leave it
  }
  void TearDown() override { ResetSettings(); }
  test::ScopedFakePlatform platform;
  ScriptedLink link{DEVICE_COM};
};

TEST_F(RawImage, SetsTheWholeImageSizeEvenWithoutAnAnswer) {
  link.QueueNoAnswer();
  EXPECT_EQ(KelGetRawImage(link.handle(), kAddress), -2);
  // One byte for each pixel: 256 * 288 = 73728, the same number as 0x12000 in the next test.
  EXPECT_EQ(Settings().imageByteSize, 73728);
  EXPECT_EQ(Settings().imageWidth, 256);
  EXPECT_EQ(Settings().imageHeight, 288);
}

TEST_F(RawImage, SetsTheWholeImageSizeBeforeTheSend) {
  // With the first send failing, the call ends at -1, so the new size can only have been set
  // before the send.
  link.FailSendAt(0);
  EXPECT_EQ(KelGetRawImage(link.handle(), kAddress), -1);
  EXPECT_EQ(Settings().imageByteSize, 0x12000);
}

TEST_F(RawImage, OtherCapturesLeaveTheImageSizeAlone) {
  // One acknowledge for each of the two captures below; both succeed, so the size stays at 1000
  // even after accepted commands.
  link.QueueAck(0x00);
  link.QueueAck(0x00);
  EXPECT_EQ(KelGetImage(link.handle(), kAddress), 0);
  EXPECT_EQ(KelGetImageFree(link.handle(), kAddress), 0);
  EXPECT_EQ(Settings().imageByteSize, 1000);
}

}  // namespace
}  // namespace morvex
