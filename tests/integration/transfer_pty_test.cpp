// Templates and images between the shared library and a morvex-sim process over a real
// pseudo-terminal, in both directions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "sim_process.h"

namespace {

using morvex::test::SimProcess;

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kWidth = 256;
constexpr int kHeight = 288;
constexpr int kImageBytes = kWidth * kHeight;

// Each test gets its own simulator. SetUp publishes its path as MORVEX_COM1 before it opens port
// 1; TearDown closes the handle while the process still runs, since sim goes only with the
// fixture.
class TransferOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--finger", "2"});
    ASSERT_FALSE(sim->path().empty()) << "morvex-sim did not start";
    setenv("MORVEX_COM1", sim->path().c_str(), 1);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0), 0);
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, so the handle may still be null.
    if (handle != nullptr) KelCloseDeviceEx(handle);
    unsetenv("MORVEX_COM1");
    std::remove(path.c_str());
  }

  std::unique_ptr<SimProcess> sim;
  MorvexHandle handle = nullptr;
  // The process id keeps test programs running side by side off each other's file.
  std::string path = ::testing::TempDir() + "morvex_pty_" + std::to_string(getpid()) + ".tpl";
};

TEST_F(TransferOverPty, AnImageUploadedAndDownloadedBackIsWhatWasCaptured) {
  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  std::vector<unsigned char> captured(kImageBytes);
  int length = 0;
  ASSERT_EQ(KelUpImage(handle, kAddress, captured.data(), &length), 0);
  ASSERT_EQ(length, kImageBytes);
  int ridges = 0;
  for (unsigned char pixel : captured) {
    // The levels are 0x00, 0x10 and so on up to 0xF0, so sending only the high nibble loses
    // nothing and the exact comparison at the end can hold.
    ASSERT_EQ(pixel & 0x0F, 0) << "four bits per pixel on the serial line";
    ridges += pixel < 0x80;
  }
  EXPECT_GT(ridges, kImageBytes / 10) << "a fingerprint, not a blank image";

  // The download reverses the rows; give it the rows last first, as a bitmap holds them.
  std::vector<unsigned char> flipped(kImageBytes);
  for (int row = 0; row < kHeight; ++row) {
    // Row 0 takes captured row 287, from byte 287 * 256 = 73472; row 287 takes captured row 0.
    std::copy_n(captured.begin() + (kHeight - 1 - row) * kWidth, kWidth,
                flipped.begin() + row * kWidth);
  }
  ASSERT_EQ(KelDownImage(handle, kAddress, flipped.data(), kImageBytes), 0);
  std::vector<unsigned char> back(kImageBytes);
  ASSERT_EQ(KelUpImage(handle, kAddress, back.data(), &length), 0);
  EXPECT_EQ(back, captured);
}

TEST_F(TransferOverPty, ATemplateThroughAFileMatchesTheSameFingerInAnotherSlot) {
  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  ASSERT_EQ(KelGenChar(handle, kAddress, 1), 0);
  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  ASSERT_EQ(KelGenChar(handle, kAddress, 2), 0);
  ASSERT_EQ(KelRegModule(handle, kAddress), 0);
  ASSERT_EQ(KelStoreChar(handle, kAddress, 1, 4), 0);

  // Buffer 1 is loaded from slot 4 again so that the file carries the stored template.
  ASSERT_EQ(KelLoadChar(handle, kAddress, 1, 4), 0);
  ASSERT_EQ(KelUpChar2File(handle, kAddress, 1, path.c_str()), 0);
  ASSERT_EQ(KelDownCharFromFile(handle, kAddress, 2, path.c_str()), 0);
  ASSERT_EQ(KelStoreChar(handle, kAddress, 2, 7), 0);
  // With slot 4 gone, the copy that went through the file is the one left to match, so the search
  // must find 7.
  ASSERT_EQ(KelDelChar(handle, kAddress, 4, 1), 0);

  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  ASSERT_EQ(KelGenChar(handle, kAddress, 1), 0);
  int found = -1, score = -1;
  ASSERT_EQ(KelSearch(handle, kAddress, 1, 0, 1000, &found, &score), 0);
  EXPECT_EQ(found, 7);
  EXPECT_GE(score, 100);
}

TEST_F(TransferOverPty, TheInformationPageCarriesTheNotepad) {
  unsigned char page[32] = {};
  page[0] = 0xC3;
  ASSERT_EQ(KelWriteInfo(handle, kAddress, 3, page), 0);
  unsigned char inf[512] = {};
  ASSERT_EQ(KelReadInfPage(handle, kAddress, inf), 0);
  // A notepad page is 32 bytes, so page 3 starts at byte 96 of the 512.
  EXPECT_EQ(inf[3 * 32], 0xC3);
}

}  // namespace
