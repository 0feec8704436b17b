// The shared library, through its public header only, over a real pseudo-terminal to a
// morvex-sim process that COM1 is pointed at.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MorvexAPIEx.h"
#include "packets.h"
#include "sim_process.h"

namespace {

using morvex::test::Bytes;
using morvex::test::SimProcess;

constexpr int kPort = 1;
constexpr int kMultiplier57600 = 6;
constexpr uint8_t kEcho = 0x53;
constexpr uint8_t kPasswordError = 0x13;

// A command frame to any module (address FF FF FF FF).
Bytes CommandFrame(const Bytes& payload) {
  return morvex::test::Frame(0xFFFFFFFF, PID_COMMAND, payload);
}

class SerialOverPty : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle != nullptr) KelCloseDeviceEx(handle);
    unsetenv("MORVEX_COM1");
  }

  // Starts the simulator with `options`, points COM1 at it and opens it at 57600 bit/s.
  void OpenModule(const std::vector<std::string>& options = {}) {
    sim = std::make_unique<SimProcess>(options);
    ASSERT_FALSE(sim->path().empty()) << "morvex-sim did not start";
    setenv("MORVEX_COM1", sim->path().c_str(), 1);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, kMultiplier57600, 2, 0), 0);
  }

  int Raw(const Bytes& frame, int wantReply = 1) {
    dataLength = -5;
    return Kel_SB(handle, 0xFFFFFFFF, frame.data(), static_cast<int>(frame.size()), data,
                  &dataLength, wantReply);
  }

  std::unique_ptr<SimProcess> sim;
  MorvexHandle handle = nullptr;
  unsigned char data[350] = {};
  int dataLength = -5;
};

TEST_F(SerialOverPty, EchoAndClose) {
  OpenModule();
  EXPECT_EQ(Raw(CommandFrame({kEcho})), 0);
  EXPECT_EQ(dataLength, 0);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  handle = nullptr;
  EXPECT_EQ(sim->Stop(), 0);
}

// Paced, the module takes and sends each byte in its wire time; every answer still arrives
// whole, also back to back.
TEST_F(SerialOverPty, APacedModuleAnswersInFull) {
  OpenModule({"--pace"});
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Raw(CommandFrame({kEcho})), 0);
  unsigned char table[32] = {};
  EXPECT_EQ(KelReadIndexTable(handle, 0xFFFFFFFF, 0, table), 0);
  EXPECT_EQ(KelTemplateNum(handle, 0xFFFFFFFF, &dataLength), 0);
  EXPECT_EQ(dataLength, 0);
}

TEST_F(SerialOverPty, PasswordIsCheckedByTheModule) {
  OpenModule({"--password", "0x11223344"});
  const unsigned char wrong[4] = {0x00, 0x00, 0x00, 0x00};
  const unsigned char right[4] = {0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(Raw(CommandFrame({kEcho})), kPasswordError);  // locked until verified
  EXPECT_EQ(KelVfyPwd(handle, 0xFFFFFFFF, wrong), kPasswordError);
  EXPECT_EQ(KelVfyPwd(handle, 0xFFFFFFFF, right), 0);
  EXPECT_EQ(Raw(CommandFrame({kEcho})), 0);
}

TEST_F(SerialOverPty, FaultsOfTheModuleGiveTheirStatus) {
  struct Case {
    std::vector<std::string> options;
    int status;
  };
  const Case cases[] = {
      {{"--refuse", "0x1A"}, 0x1A},
      {{"--fault", "bad-checksum"}, MORVEX_ERR_RECEIVE},
      {{"--fault", "wrong-identifier"}, MORVEX_ERR_IDENTIFIER},
      {{"--fault", "garbage"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    OpenModule(c.options);
    EXPECT_EQ(Raw(CommandFrame({kEcho})), c.status);
    EXPECT_EQ(dataLength, 0);
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    handle = nullptr;
  }
}

TEST_F(SerialOverPty, RawBytesWithoutAReplyAreJustWritten) {
  OpenModule();
  Bytes frame = CommandFrame({kEcho});
  EXPECT_EQ(Raw(frame, 0), 0);
  // The module answered that one; the next raw send drops that answer before it writes.
  EXPECT_EQ(Raw(CommandFrame({kEcho})), 0);
}

TEST_F(SerialOverPty, APortOpenedByTheLibraryCannotBeOpenedAgainUntilClosed) {
  OpenModule();
  MorvexHandle second = nullptr;
  EXPECT_EQ(KelOpenDeviceEx(&second, DEVICE_COM, kPort, kMultiplier57600, 2, 0), -1);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  handle = nullptr;
  // The simulator keeps serving after the host closed its line.
  ASSERT_EQ(KelOpenDeviceEx(&second, DEVICE_COM, kPort, kMultiplier57600, 2, 0), 0);
  handle = second;
  EXPECT_EQ(Raw(CommandFrame({kEcho})), 0);
}

TEST_F(SerialOverPty, AModuleThatGoesAwayEndsTheWaitForItsAnswer) {
  OpenModule({"--fault", "no-answer"});
  std::thread unplug([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sim->Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Raw(CommandFrame({kEcho})), MORVEX_ERR_RECEIVE);
  const auto waited = std::chrono::steady_clock::now() - start;
  unplug.join();
  // Far below the 8000 ms the answer would otherwise be waited for.
  EXPECT_LT(waited, std::chrono::milliseconds(6000));
  EXPECT_EQ(Raw(CommandFrame({kEcho})), MORVEX_ERR_SEND);
}

}  // namespace

namespace {

// The module's own finger waits end with "no finger" inside the library's 8000 ms, so the
// answer is never left on the line for the next command.
TEST_F(SerialOverPty, WithoutAFingerTheModulesProceduresAnswerInTimeAndSpoilNothing) {
  OpenModule({"--module-wait", "1000"});
  constexpr int kNoFinger = 2;
  int templateId = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KelEnroll(handle, 0xFFFFFFFF, &templateId), kNoFinger);
  EXPECT_EQ(KelIdentify(handle, 0xFFFFFFFF, &templateId), kNoFinger);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  int count = -1;
  EXPECT_EQ(KelTemplateNum(handle, 0xFFFFFFFF, &count), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
