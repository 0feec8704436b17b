// The DLL's transfers on COM1 (a morvex-sim pty): a template and an image down to the module
// and back up, and a template file, through the public header only.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kWidth = 256;
constexpr int kHeight = 288;
constexpr int kImageBytes = kWidth * kHeight;

Bytes Pattern(size_t length, unsigned step) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<unsigned char>(i * step + 1);
  return bytes;
}

class SerialTransfer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0), 0); }
  void TearDown() override {
    if (handle != nullptr) KelCloseDeviceEx(handle);
  }
  MorvexHandle handle = nullptr;
};

TEST_F(SerialTransfer, ATemplateGoesDownAndComesBackUpThroughAFile) {
  const Bytes sent = Pattern(512, 7);
  ASSERT_EQ(KelDownChar(handle, kAddress, 2, sent.data(), 512), 0);
  char folder[MAX_PATH] = {};
  ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
  const std::string path = std::string(folder) + "morvex_serial_transfer.tpl";
  ASSERT_EQ(KelUpChar2File(handle, kAddress, 2, path.c_str()), 0);
  Bytes back(600);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  back.resize(std::fread(back.data(), 1, back.size(), file));
  std::fclose(file);
  std::remove(path.c_str());
  EXPECT_EQ(back, sent);
}

TEST_F(SerialTransfer, AnImageGoesDownAndComesBackInItsHighNibbles) {
  KelSetImgSize(kWidth, kHeight, kImageBytes);
  const Bytes image = Pattern(kImageBytes, 13);
  ASSERT_EQ(KelDownImage(handle, kAddress, image.data(), kImageBytes), 0);
  Bytes back(kImageBytes);
  int length = 0;
  ASSERT_EQ(KelUpImage(handle, kAddress, back.data(), &length), 0);
  EXPECT_EQ(length, kImageBytes);
  // The download sends the last row first; the upload keeps the module's order.
  for (int row = 0; row < kHeight; ++row) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(back[row * kWidth + x], image[(kHeight - 1 - row) * kWidth + x] & 0xF0)
          << "row " << row << " x " << x;
    }
  }
}

}  // namespace
