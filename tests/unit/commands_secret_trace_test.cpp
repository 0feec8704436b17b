// The module password never reaches the trace in the clear: the frames of KelSetPwd and
// KelVfyPwd show their four password bytes and their checksum as "**".
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "packets.h"
#include "protocol/link_contract.h"
#include "protocol/packet.h"
#include "protocol/trace.h"
#include "protocol/trace_mask.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

using test::Bytes;

const std::string kSendLine = "iSendData,\xB3\xA4\xB6\xC8=";

// A link that sends as every real link does (frame, then trace) and answers 0 at once.
int TracingSend(MorvexHandle, uint32_t address, const uint8_t* body) {
  uint8_t frame[kFrameBufferSize];
  int frameLength = 0;
  if (!FrameForSend(address, body, frame, &frameLength)) return 0;
  TracePacket(frame, frameLength, kSendLabel, kTraceSend);
  return 1;
}
int AnswerZero(MorvexHandle, uint8_t* reply, int, int) {
  const Bytes ack = test::AckBody(0x00);
  std::memcpy(reply, ack.data(), ack.size());
  return 1;
}
int NoOpen(MorvexHandle*, int, int, int, int) {
  return -1;
}
int NoRaw(MorvexHandle, const uint8_t*, int) {
  return 0;
}
const LinkOps kTracingLink = {NoOpen,  TracingSend, AnswerZero, NoRaw,
                              nullptr, nullptr,     nullptr,    nullptr};

class SecretTrace : public ::testing::Test {
 protected:
  SecretTrace() : handle_(HandleOf(AllocateRecord(DEVICE_COM, 128))) {
    ResetSettings();
    Settings().sendTrace = 1;
  }
  ~SecretTrace() override {
    FreeRecord(RecordOf(handle_));
    ResetSettings();
  }
  // The hex entries of trace number `index`, one string per byte.
  std::vector<std::string> Entries(size_t index) const {
    const std::string& text = platform.trace.shown.at(index);
    std::istringstream dump(text.substr(text.find("\r\n") + 2));
    std::vector<std::string> entries;
    for (std::string entry; dump >> entry;)
      entries.push_back(entry);
    return entries;
  }

  test::ScopedFakePlatform platform;
  ScopedLinkOps link_{DEVICE_COM, kTracingLink};
  MorvexHandle handle_;
  const unsigned char password_[4] = {0x5A, 0xC3, 0x96, 0x3E};
};

TEST_F(SecretTrace, VerifyPasswordShowsNoPasswordByteAndNoChecksum) {
  EXPECT_EQ(KelVfyPwd(handle_, 0xFFFFFFFF, password_), 0);
  ASSERT_EQ(platform.trace.shown.size(), 1u);
  EXPECT_EQ(platform.trace.shown[0],
            kSendLine + "16\r\nEF 01 FF FF FF FF 01 00 07 13 ** ** ** ** ** ** ");
  for (const std::string& entry : Entries(0)) {
    for (const char* secret : {"5A", "C3", "96", "3E", "02", "0C"})
      EXPECT_NE(entry, secret);
  }
}

TEST_F(SecretTrace, SetPasswordIsHiddenTheSameWay) {
  EXPECT_EQ(KelSetPwd(handle_, 0x01020304, password_), 0);
  ASSERT_EQ(platform.trace.shown.size(), 1u);
  EXPECT_EQ(platform.trace.shown[0],
            kSendLine + "16\r\nEF 01 01 02 03 04 01 00 07 12 ** ** ** ** ** ** ");
}

TEST_F(SecretTrace, TheNextFrameAndOtherFourByteArraysAreShownInFull) {
  EXPECT_EQ(KelVfyPwd(handle_, 0xFFFFFFFF, password_), 0);
  EXPECT_EQ(KelGetImage(handle_, 0xFFFFFFFF), 0);
  const unsigned char address[4] = {0x5A, 0xC3, 0x96, 0x3E};
  EXPECT_EQ(KelSetChipAddr(handle_, 0xFFFFFFFF, address), 0);
  ASSERT_EQ(platform.trace.shown.size(), 3u);
  EXPECT_EQ(platform.trace.shown[1], kSendLine + "12\r\nEF 01 FF FF FF FF 01 00 03 01 00 05 ");
  EXPECT_EQ(platform.trace.shown[2],
            kSendLine + "16\r\nEF 01 FF FF FF FF 01 00 07 15 5A C3 96 3E 02 0E ");
}

TEST(TraceSecretScope, HidesOnlySendBytesOfItsRangeAndTheChecksumWhileItLives) {
  const int length = 16;  // a password frame: payload bytes 1-4 are frame bytes 10-13
  EXPECT_FALSE(IsHiddenTraceByte(10, length, kTraceSend));
  {
    ScopedTraceSecret secret(1, 4);
    std::vector<int> hidden;
    for (int i = 0; i < length; ++i) {
      if (IsHiddenTraceByte(i, length, kTraceSend)) hidden.push_back(i);
      EXPECT_FALSE(IsHiddenTraceByte(i, length, kTraceReceive));
    }
    EXPECT_EQ(hidden, (std::vector<int>{10, 11, 12, 13, 14, 15}));
    {
      ScopedTraceSecret nothing(0, 0);  // an empty scope keeps the secret in force
      EXPECT_TRUE(IsHiddenTraceByte(10, length, kTraceSend));
    }
    EXPECT_TRUE(IsHiddenTraceByte(10, length, kTraceSend));
  }
  EXPECT_FALSE(IsHiddenTraceByte(10, length, kTraceSend));
  EXPECT_FALSE(IsHiddenTraceByte(15, length, kTraceSend));
}

TEST(TraceSecretScope, HidingStopsAtTheEndOfACutText) {
  // A text cut in the middle of the checksum entry: nothing is written past `used`.
  const std::string full = "L\r\nAA BB CC DD ";
  std::string text = full + "##";
  ScopedTraceSecret secret(-7, 1);  // frame byte 2
  HideTraceSecret(&text[0], full.size() - 2, 4, kTraceSend);
  EXPECT_EQ(text, "L\r\nAA BB ** DD ##");
}

}  // namespace
}  // namespace morvex
