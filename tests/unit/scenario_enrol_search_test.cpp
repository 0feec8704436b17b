// Whole sessions against the virtual module, through the real serial link on the fake serial
// port and the fake clock: enrolment and search, the packet-size register, the password.
#include <gtest/gtest.h>

#include <string>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "module_peer.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kFingerA = 1;
constexpr int kFingerB = 2;
constexpr int kSlot = 3;
constexpr int kWholeLibrary = 1000;

// The peer keeps a pointer to the module, so the module is declared first and outlives it. The
// handle is closed in TearDown, while port, clock and module still exist.
class Scenario : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are shared by the whole process, so they are reset before and after each test;
    // otherwise the trace switched on by the password test would carry over.
    ResetSettings();
    platform.serial.Attach(1, &peer);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 1, 0), 0);
  }
  void TearDown() override {
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    ResetSettings();
  }

  // Capture with `finger` on the sensor and extract its features into `buffer`.
  void Capture(int finger, int buffer) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test runs on.
    module.SetFinger(finger);
    ASSERT_EQ(KelGetImage(handle, kAddress), 0);
    ASSERT_EQ(KelGenChar(handle, kAddress, buffer), 0);
  }
  // Overwrites buffer 1 with the new capture and searches with it. The results are preset to -7 so
  // that values from an earlier search cannot pass for new ones.
  int SearchWith(int finger) {
    Capture(finger, 1);
    found = -7;
    score = -7;
    return KelSearch(handle, kAddress, 1, 0, kWholeLibrary, &found, &score);
  }

  test::ScopedFakePlatform platform;
  sim::VirtualModule module{7};
  test::ModulePeer peer{&module};
  MorvexHandle handle = nullptr;
  int found = -7;
  int score = -7;
};

// The order matters: both buffers are filled from the same finger before KelRegModule, and buffer
// 1 is stored after it.
TEST_F(Scenario, EnrolStoreSearchCountAndDelete) {
  Capture(kFingerA, 1);
  Capture(kFingerA, 2);
  ASSERT_EQ(KelRegModule(handle, kAddress), 0);
  ASSERT_EQ(KelStoreChar(handle, kAddress, 1, kSlot), 0);

  ASSERT_EQ(SearchWith(kFingerA), 0);
  EXPECT_EQ(found, kSlot);
  const int ownScore = score;
  EXPECT_GE(ownScore, 100);

  EXPECT_EQ(SearchWith(kFingerB), 9);
  EXPECT_LT(score, ownScore);

  int count = -7;
  EXPECT_EQ(KelTemplateNum(handle, kAddress, &count), 0);
  EXPECT_EQ(count, 1);
  unsigned char index[32] = {};
  EXPECT_EQ(KelReadIndexTable(handle, kAddress, 0, index), 0);
  // The table holds one bit per slot: slot 3 gives 1 << 3 = 0x08, and equality also shows the
  // other slots of this byte are empty.
  EXPECT_EQ(index[0], 1 << kSlot);

  EXPECT_EQ(KelDelChar(handle, kAddress, kSlot, 1), 0);
  // The finger that was found before must now miss, which ties the earlier hit to the deleted
  // slot.
  EXPECT_EQ(SearchWith(kFingerA), 9);
  EXPECT_EQ(KelTemplateNum(handle, kAddress, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(Scenario, MatchScoresTheSameFingerAboveAnother) {
  Capture(kFingerA, 1);
  Capture(kFingerA, 2);
  int same = -7;
  EXPECT_EQ(KelMatch(handle, kAddress, &same), 0);
  // Only buffer 2 is captured again; buffer 1 still holds finger A, so this compares the two
  // fingers.
  Capture(kFingerB, 2);
  int other = -7;
  EXPECT_EQ(KelMatch(handle, kAddress, &other), 8);
  EXPECT_GT(same, other);
}

// A module code comes back unchanged as a positive result; the library's own failures are
// negative, such as -2 for no answer.
TEST_F(Scenario, NoFingerIsTheModulesCodeTwo) {
  module.SetFinger(0);
  EXPECT_EQ(KelGetImage(handle, kAddress), 2);
}

TEST_F(Scenario, TheHandlesPacketSizeFollowsTheModulesRegister) {
  // The size must start at something other than 256, or the change below would prove nothing.
  ASSERT_EQ(HandlePacketSize(handle), 64);
  EXPECT_EQ(KelSetPacketSize(handle, kAddress, 3), 0);
  EXPECT_EQ(HandlePacketSize(handle), 256);
  // A value the module refuses, and a register it does not have, leave the handle alone.
  EXPECT_EQ(KelSetPacketSize(handle, kAddress, 9), 0x1B);
  EXPECT_EQ(KelWriteReg(handle, kAddress, 7, 1), 0x1A);
  EXPECT_EQ(HandlePacketSize(handle), 256);
  unsigned char table[16] = {};
  EXPECT_EQ(KelReadParTable(handle, kAddress, table), 0);
  // The register is big-endian, here 0x00 << 8 | 0x03. It still reads 3, so the refused writes
  // changed neither module nor handle.
  EXPECT_EQ(table[12] << 8 | table[13], 3);  // the module's packet-size code
}

TEST_F(Scenario, NotepadPagesComeBackAsWritten) {
  unsigned char page[32];
  // The bytes run from 0xC0 to 0xDF without repeats, so a shifted or swapped page would not
  // compare equal.
  for (int i = 0; i < 32; ++i)
    page[i] = static_cast<unsigned char>(0xC0 + i);
  EXPECT_EQ(KelWriteInfo(handle, kAddress, 5, page), 0);
  unsigned char back[32] = {};
  EXPECT_EQ(KelReadInfo(handle, kAddress, 5, back), 0);
  EXPECT_EQ(std::string(back, back + 32), std::string(page, page + 32));
  EXPECT_EQ(KelReadInfo(handle, kAddress, 16, back), 0x1C);
}

TEST_F(Scenario, AutomaticEnrolmentThenAutomaticSearch) {
  module.SetFinger(kFingerA);
  EXPECT_EQ(KelAutoLogin(handle, kAddress, 0, 2, kSlot, 0), 0);
  int count = -7;
  EXPECT_EQ(KelTemplateNum(handle, kAddress, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(KelAutoSearch(handle, kAddress, 1, 0, kWholeLibrary, &found, &score), 0);
  EXPECT_EQ(found, kSlot);
  module.SetFinger(kFingerB);
  // The score pointer may be null; the search still reports its code.
  EXPECT_EQ(KelAutoSearch(handle, kAddress, 1, 0, kWholeLibrary, &found, nullptr), 9);
}

TEST_F(Scenario, PasswordSessionNeverTracesThePassword) {
  const unsigned char password[4] = {0x5A, 0xC3, 0x96, 0x3E};
  Settings().sendTrace = 1;
  EXPECT_EQ(KelSetPwd(handle, kAddress, password), 0);
  EXPECT_EQ(KelVfyPwd(handle, kAddress, password), 0);
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
  // One text per command: the two password commands, then an echo that shows tracing goes on after
  // them.
  ASSERT_EQ(platform.trace.shown.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string& text = platform.trace.shown[i];
    const std::string dump = text.substr(text.find("\r\n") + 2);
    // Six masked bytes at three characters each make 18: the four password bytes and the two
    // checksum bytes, whose sum depends on the password.
    EXPECT_EQ(dump.substr(dump.size() - 18), "** ** ** ** ** ** ") << text;
    for (const char* secret : {"5A ", "C3 ", "96 ", "3E "})
      EXPECT_EQ(dump.find(secret), std::string::npos) << text;
  }
}

TEST_F(Scenario, VerifyPasswordGivesUpAfterOneSecondGetImageWaitsTheFingerWait) {
  module.SetFault({sim::Fault::kNoAnswer, 0x01, -1, 0});
  const unsigned char password[4] = {0, 0, 0, 0};
  // Time is read from the fake clock, so the 160-second wait costs no real time.
  uint32_t start = platform.clock.now();
  EXPECT_EQ(KelVfyPwd(handle, kAddress, password), -2);
  const uint32_t passwordWait = platform.clock.now() - start;
  EXPECT_GE(passwordWait, 1000u);
  EXPECT_LT(passwordWait, 2000u);  // the limit, plus the last read's own time-out
  start = platform.clock.now();
  EXPECT_EQ(KelGetImage(handle, kAddress), -2);
  const uint32_t fingerWait = platform.clock.now() - start;
  EXPECT_GE(fingerWait, 160000u);
  EXPECT_LT(fingerWait, 161000u);
}

}  // namespace
}  // namespace morvex
