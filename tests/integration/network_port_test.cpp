// Serial ports behind a serial server: the shared library through Debian's ser2net, one raw
// TCP port and one RFC 2217 port, bridging to a morvex-sim pty.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MorvexAPIEx.h"
#include "ser2net_process.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvex::test::Ser2netProcess;
using morvex::test::SimProcess;

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kPort = 5;
constexpr int kMultiplier57600 = 6;
constexpr int kMultiplier115200 = 12;
constexpr int kImageBytes = 256 * 288;
constexpr int kTemplateBytes = 512;
// The module's password is 0A0B0C0D; KelAutoOpen takes its bytes least significant first.
constexpr unsigned kPasswordArgument = 0x0D0C0B0A;
constexpr unsigned char kPassword[4] = {0x0A, 0x0B, 0x0C, 0x0D};

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

enum class Kind { kRaw, kRfc2217 };

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kRaw ? "RawTcp" : "Rfc2217";
}

class NetworkPort : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle != nullptr) KelCloseDeviceEx(handle);
    unsetenv("MORVEX_COM5");
    unsetenv("MORVEX_COM1");
  }

  // A simulator with `options` behind a fresh ser2net; false (the test skipped or failed)
  // when ser2net is missing.
  bool StartConverter(const std::vector<std::string>& options) {
    if (morvex::test::Ser2netProgram().empty()) {
      if (InCi()) {
        ADD_FAILURE() << "ser2net is missing: run scripts/setup";
      } else {
        std::printf("skipped: ser2net is not installed (scripts/setup installs it)\n");
      }
      return false;
    }
    converter.reset();
    sim = std::make_unique<SimProcess>(options);
    if (sim->path().empty()) {
      ADD_FAILURE() << "morvex-sim did not start";
      return false;
    }
    converter = std::make_unique<Ser2netProcess>(sim->path(), "57600n82");
    if (!converter->running()) {
      ADD_FAILURE() << "ser2net did not start";
      return false;
    }
    return true;
  }

  std::string NameOf(Kind kind) const {
    return kind == Kind::kRaw ? converter->RawName() : converter->Rfc2217Name();
  }

  int Open(Kind kind, int multiplier = kMultiplier57600) {
    setenv("MORVEX_COM5", NameOf(kind).c_str(), 1);
    return KelOpenDeviceEx(&handle, DEVICE_COM, kPort, multiplier, 2, 0);
  }

  int VerifyAt(int multiplier) {
    MorvexHandle probe = nullptr;
    if (KelOpenDeviceEx(&probe, DEVICE_COM, kPort, multiplier, 2, 0) != 0) return -100;
    const int status = KelVfyPwd(probe, kAddress, kPassword);
    KelCloseDeviceEx(probe);
    return status;
  }

  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<Ser2netProcess> converter;
  MorvexHandle handle = nullptr;
};

class BothKinds : public NetworkPort, public ::testing::WithParamInterface<Kind> {};

TEST_P(BothKinds, EnrolsAndFindsAFinger) {
  if (!StartConverter({"--finger", "3"})) return;
  ASSERT_EQ(Open(GetParam()), 0);
  for (int buffer : {1, 2}) {
    ASSERT_EQ(KelGetImage(handle, kAddress), 0);
    ASSERT_EQ(KelGenChar(handle, kAddress, buffer), 0);
  }
  ASSERT_EQ(KelRegModule(handle, kAddress), 0);
  ASSERT_EQ(KelStoreChar(handle, kAddress, 1, 6), 0);
  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  ASSERT_EQ(KelGenChar(handle, kAddress, 1), 0);
  int found = -1;
  int score = 0;
  ASSERT_EQ(KelSearch(handle, kAddress, 1, 0, 100, &found, &score), 0);
  EXPECT_EQ(found, 6);
}

TEST_P(BothKinds, TemplatesAndImagesMakeTheRoundTrip) {
  if (!StartConverter({"--finger", "2"})) return;
  ASSERT_EQ(Open(GetParam()), 0);
  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  std::vector<unsigned char> image(kImageBytes);
  int length = 0;
  ASSERT_EQ(KelUpImage(handle, kAddress, image.data(), &length), 0);
  ASSERT_EQ(length, kImageBytes);
  // Down as a bitmap holds its rows (last first), up again as the module holds them.
  std::vector<unsigned char> flipped(kImageBytes);
  for (int row = 0; row < 288; ++row)
    std::copy_n(image.begin() + (287 - row) * 256, 256, flipped.begin() + row * 256);
  ASSERT_EQ(KelDownImage(handle, kAddress, flipped.data(), kImageBytes), 0);
  std::vector<unsigned char> back(kImageBytes);
  ASSERT_EQ(KelUpImage(handle, kAddress, back.data(), &length), 0);
  EXPECT_EQ(back, image);

  ASSERT_EQ(KelGenChar(handle, kAddress, 1), 0);
  unsigned char feature[2048] = {};
  ASSERT_EQ(KelUpChar(handle, kAddress, 1, feature, &length), 0);
  ASSERT_GT(length, 0);
  ASSERT_EQ(KelDownChar(handle, kAddress, 2, feature, length), 0);
  unsigned char again[2048] = {};
  int againLength = 0;
  ASSERT_EQ(KelUpChar(handle, kAddress, 2, again, &againLength), 0);
  ASSERT_EQ(againLength, length);
  EXPECT_TRUE(std::equal(feature, feature + length, again));
}

// 0xFF is the Telnet escape: every one must arrive as one byte, both ways, whether alone,
// doubled or in runs, and frames carry FF FF FF FF as the address anyway.
TEST_P(BothKinds, BytesFFPassIntactBothWays) {
  if (!StartConverter({})) return;
  ASSERT_EQ(Open(GetParam()), 0);
  std::vector<unsigned char> page(32, 0xFF);
  page[1] = 0x00;
  page[5] = 0xFE;
  page[30] = 0xF0;
  ASSERT_EQ(KelWriteInfo(handle, kAddress, 2, page.data()), 0);
  std::vector<unsigned char> read(32, 0);
  ASSERT_EQ(KelReadInfo(handle, kAddress, 2, read.data()), 0);
  EXPECT_EQ(read, page);

  std::vector<unsigned char> feature(kTemplateBytes);
  for (int i = 0; i < kTemplateBytes; ++i)
    feature[i] = i % 3 == 0 ? 0xFF : static_cast<unsigned char>(i);
  ASSERT_EQ(KelDownChar(handle, kAddress, 1, feature.data(), kTemplateBytes), 0);
  unsigned char back[2048] = {};
  int length = 0;
  ASSERT_EQ(KelUpChar(handle, kAddress, 1, back, &length), 0);
  ASSERT_EQ(length, kTemplateBytes);
  EXPECT_TRUE(std::equal(feature.begin(), feature.end(), back));
}

TEST_P(BothKinds, AFirmwareDownloadArrivesWhole) {
  const std::string kept =
      ::testing::TempDir() + "morvex_network_fw_" + std::to_string(getpid()) + ".bin";
  std::remove(kept.c_str());
  if (!StartConverter({"--firmware-file", kept})) return;
  ASSERT_EQ(Open(GetParam()), 0);
  std::vector<unsigned char> data(9000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i % 5 == 0 ? 0xFF : i * 31 + i / 251);
  ASSERT_EQ(KelDownElfData(handle, kAddress, 0x08001000, data.data(), static_cast<int>(data.size()),
                           2, nullptr),
            0);
  std::FILE* file = std::fopen(kept.c_str(), "rb");
  ASSERT_NE(file, nullptr) << "the module holds no image";
  std::vector<unsigned char> held(data.size() + 1);
  held.resize(std::fread(held.data(), 1, held.size(), file));
  std::fclose(file);
  std::remove(kept.c_str());
  EXPECT_EQ(held, data);
}

INSTANTIATE_TEST_SUITE_P(Converter, BothKinds, ::testing::Values(Kind::kRaw, Kind::kRfc2217),
                         KindName);

// The speed travels over RFC 2217: ser2net sets it on the pty, where the simulator reads it.
TEST_F(NetworkPort, TheSpeedSetOverRfc2217ReachesTheModule) {
  if (!StartConverter({"--baud", std::to_string(kMultiplier115200), "--password", "0A0B0C0D"}))
    return;
  setenv("MORVEX_COM5", converter->Rfc2217Name().c_str(), 1);
  EXPECT_EQ(VerifyAt(kMultiplier57600), -2);
  EXPECT_EQ(VerifyAt(kMultiplier115200), 0);
}

// Raw TCP cannot set the line: the converter's own 57600 holds whatever the open asks for.
TEST_F(NetworkPort, RawTcpRunsAtTheConvertersSpeed) {
  if (!StartConverter({"--password", "0A0B0C0D"})) return;
  setenv("MORVEX_COM5", converter->RawName().c_str(), 1);
  EXPECT_EQ(VerifyAt(kMultiplier115200), 0);
}

TEST_F(NetworkPort, AutoOpenWithThePasswordFindsTheModulesSpeed) {
  if (!StartConverter({"--baud", std::to_string(kMultiplier115200), "--password", "0A0B0C0D"}))
    return;
  setenv("MORVEX_COM1", converter->Rfc2217Name().c_str(), 1);
  int linkType = -7;
  ASSERT_EQ(KelAutoOpen(&handle, &linkType, kAddress, kPasswordArgument, 1), 0);
  EXPECT_EQ(linkType, DEVICE_COM);
  EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
}

// A converter that goes away in mid-transfer ends the call at once with -2; the handle's
// next command fails as a send; a new open is refused while it is away and works once it is
// back.
TEST_F(NetworkPort, AConverterStoppedMidCommandFailsTheCallAndTheNextOpenReconnects) {
  if (!StartConverter({"--finger", "1", "--pace"})) return;
  ASSERT_EQ(Open(Kind::kRfc2217), 0);
  ASSERT_EQ(KelGetImage(handle, kAddress), 0);
  std::vector<unsigned char> image(kImageBytes);
  const auto start = Clock::now();
  auto upload = std::async(std::launch::async, [this, &image] {
    int length = 0;
    return KelUpImage(handle, kAddress, image.data(), &length);
  });
  // Paced at 57600 bit/s the upload takes about 7 s; stop the converter inside it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  converter->Stop();
  EXPECT_EQ(upload.get(), -2);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(8000));
  EXPECT_EQ(KelGetEcho(handle, kAddress), -1);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  handle = nullptr;

  EXPECT_EQ(Open(Kind::kRfc2217), -1);  // nobody listens
  ASSERT_TRUE(converter->Start());
  ASSERT_EQ(Open(Kind::kRfc2217), 0);
  // The module does not know the converter went: the rest of its image still comes (each
  // send's purge drops what came before it), until the line is quiet and it answers again.
  int echo = -100;
  for (const auto until = Clock::now() + std::chrono::seconds(30);
       echo != 0 && Clock::now() < until;) {
    echo = KelGetEcho(handle, kAddress);
  }
  EXPECT_EQ(echo, 0);
}

// A converter that stops answering but keeps the connection: the wait ends by the call's own
// limit (1000 ms for the password check, twice over at most).
TEST_F(NetworkPort, AFrozenConverterGivesNoAnswerWithinTheLimit) {
  for (Kind kind : {Kind::kRaw, Kind::kRfc2217}) {
    // A converter each: ser2net gives a session of one port the device only a while after
    // a session of the other port on the same device has ended.
    if (!StartConverter({"--password", "0A0B0C0D"})) return;
    ASSERT_EQ(Open(kind), 0);
    EXPECT_EQ(KelVfyPwd(handle, kAddress, kPassword), 0);
    converter->Pause();
    const auto start = Clock::now();
    EXPECT_EQ(KelVfyPwd(handle, kAddress, kPassword), -2);
    const auto elapsed = Clock::now() - start;
    converter->Resume();
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2 * 1000 + 200 + 1000));
    KelCloseDeviceEx(handle);
    handle = nullptr;
  }
}

TEST_F(NetworkPort, APortNobodyListensOnOrAMalformedNameDoesNotOpen) {
  if (!StartConverter({})) return;
  const int closed = converter->rawPort();
  converter->Stop();
  for (const std::string& name :
       {"tcp://127.0.0.1:" + std::to_string(closed),
        "rfc2217://127.0.0.1:" + std::to_string(closed), std::string("tcp://127.0.0.1"),
        std::string("tcp://:4000"), std::string("tcp://[::1:4000"),
        std::string("rfc2217://127.0.0.1:70000")}) {
    SCOPED_TRACE(name);
    setenv("MORVEX_COM5", name.c_str(), 1);
    const auto start = Clock::now();
    EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, 6, 2, 0), -1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
    handle = nullptr;
  }
}

}  // namespace
