// Downloads through the shared library over a real pseudo-terminal to a paced morvex-sim,
// which takes the host's bytes only at the line's speed and holds the host's writes back while
// its receive buffer is full, as a real port does. However long the image takes on the wire,
// each download completes and the module holds exactly what was sent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "download_data.h"
#include "sim_process.h"

namespace {

using morvex::test::SimProcess;
using Bytes = std::vector<unsigned char>;

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kBaudUnit = 9600;
constexpr int kPacketSizeCode = 2;  // 128-byte data packets
constexpr size_t kSerialCodeImage = 65792;
constexpr int kWidth = 256;
constexpr int kHeight = 288;
constexpr int kImageBytes = kWidth * kHeight;

struct Line {
  int multiplier;           // x 9600 bit/s
  const char* bufferBytes;  // the module's receive buffer
  int dataBytes;            // of the two data downloads
};

void PrintTo(const Line& line, std::ostream* out) {
  *out << line.multiplier * kBaudUnit << " bit/s, receive buffer " << line.bufferBytes;
}

using morvex::test::Pattern;

class PacedDownload : public ::testing::TestWithParam<Line> {
 protected:
  void SetUp() override {
    const Line& line = GetParam();
    sim = std::make_unique<SimProcess>(std::vector<std::string>{
        "--pace", "--baud", std::to_string(line.multiplier), "--receive-buffer", line.bufferBytes,
        "--firmware-file", firmwareFile});
    ASSERT_FALSE(sim->path().empty()) << "morvex-sim did not start";
    setenv("MORVEX_COM1", sim->path().c_str(), 1);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, line.multiplier, kPacketSizeCode, 0), 0);
  }
  void TearDown() override {
    if (handle != nullptr) {
      EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    }
    unsetenv("MORVEX_COM1");
    std::remove(firmwareFile.c_str());
  }

  std::unique_ptr<SimProcess> sim;
  MorvexHandle handle = nullptr;
  std::string firmwareFile =
      ::testing::TempDir() + "morvex_paced_" + std::to_string(getpid()) + ".bin";
};

TEST_P(PacedDownload, BurnCode) {
  Bytes code = Pattern(kSerialCodeImage, 1);
  ASSERT_EQ(KelBurnCode(handle, kAddress, 1, code.data(), static_cast<int>(code.size())), 0);
  // The caller's buffer is left as it went out, its words swapped.
  EXPECT_EQ(morvex::test::ReadWholeFile(firmwareFile), code);
}

TEST_P(PacedDownload, DownElfData) {
  const Bytes data = Pattern(GetParam().dataBytes, 2);
  ASSERT_EQ(KelDownElfData(handle, kAddress, 0x08004000, data.data(), static_cast<int>(data.size()),
                           0, nullptr),
            0);
  EXPECT_EQ(morvex::test::ReadWholeFile(firmwareFile), data);
}

TEST_P(PacedDownload, DownElfDataX) {
  const Bytes data = Pattern(GetParam().dataBytes, 3);
  ASSERT_EQ(KelDownElfDataX(handle, kAddress, 0x08004000, data.data(),
                            static_cast<int>(data.size()), 0, nullptr),
            0);
  EXPECT_EQ(morvex::test::ReadWholeFile(firmwareFile), data);
}

TEST_P(PacedDownload, DownImage) {
  // Four bits a pixel cross the serial line; the module receives the rows last first.
  Bytes image = Pattern(kImageBytes, 4);
  for (unsigned char& pixel : image)
    pixel &= 0xF0;
  ASSERT_EQ(KelDownImage(handle, kAddress, image.data(), kImageBytes), 0);
  Bytes back(kImageBytes);
  int length = 0;
  ASSERT_EQ(KelUpImage(handle, kAddress, back.data(), &length), 0);
  ASSERT_EQ(length, kImageBytes);
  for (int row = 0; row < kHeight; ++row) {
    ASSERT_TRUE(std::equal(back.begin() + row * kWidth, back.begin() + (row + 1) * kWidth,
                           image.begin() + (kHeight - 1 - row) * kWidth))
        << "row " << row;
  }
}

// At 57600 bit/s a 64 KB image is 13 s on the wire, at 9600 a 20 KB one is 23 s: both past
// the 5000 ms settle and the 8000 ms acknowledge limit together. A 16-byte buffer holds the
// host back at every frame, a 4096-byte one (the default) lets it run seconds ahead.
std::string NameOf(const ::testing::TestParamInfo<Line>& info) {
  return std::to_string(info.param.multiplier * kBaudUnit) + "_buffer" + info.param.bufferBytes;
}

INSTANTIATE_TEST_SUITE_P(Lines, PacedDownload,
                         ::testing::Values(Line{6, "4096", 65536}, Line{6, "16", 65536},
                                           Line{1, "4096", 20000}, Line{1, "16", 20000}),
                         NameOf);

}  // namespace
