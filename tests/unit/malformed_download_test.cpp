// KelDownChar_Test: its data packets go straight to the serial port in the form the caller
// asks for (other header, address, checksum, random bytes, cut short); with neutral arguments
// it is byte for byte KelDownChar.
#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "MorvexAPIEx.h"
#include "commands/data_phase.h"
#include "fake_platform.h"
#include "module_peer.h"
#include "module_state.h"
#include "scripted_link.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

using test::Bytes;

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kBuffer = 2;
constexpr int kPacketSize = 32;  // packet-size code 0
// Eleven bytes of a frame surround its payload, so the 13-byte command frame carries two payload
// bytes and a data frame is 43 bytes long.
constexpr size_t kCommandFrame = 13;
constexpr size_t kDataFrame = kPacketSize + 11;
// A cut takes effect only from 0 to one below the packet size. With 32-byte packets 350 lies
// outside that range and leaves each packet whole, as do 32, -1 and 1000.
constexpr int kNoCut = 350;
constexpr int kNeutralHeader = 0xEF01;

// Acknowledges the first frame the host sends and records every byte.
class AckingPeer final : public test::SerialPeer {
 public:
  void OnHostByte(uint8_t byte, uint32_t) override {
    written.push_back(byte);
    // The byte count only grows, so this equality holds once and exactly one acknowledgement is
    // made. Data frames get no answer, since the host waits for none.
    if (written.size() == kCommandFrame) ack_ = test::AckFrame(kAddress, 0);
  }
  void OnPurge(uint32_t) override {}
  bool TakeByte(uint32_t, uint8_t* byte, uint32_t* nextDueMs) override {
    // With nothing left to deliver, the largest time value stands for no further byte being due.
    if (ack_.empty()) {
      *nextDueMs = UINT32_MAX;
      return false;
    }
    *byte = ack_.front();
    ack_.erase(ack_.begin());
    return true;
  }
  Bytes written;

 private:
  Bytes ack_;
};

Bytes Pattern(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(i * 11 + 3);
  return bytes;
}

// The data frames a call wrote after the command frame.
struct Session {
  int status = 0;
  Bytes afterCommand;
  size_t purges = 0;
};

template <typename Call>
Session RunOnPort(Call call) {
  // Each call gets a new platform and peer, so two sessions start alike and their bytes can be
  // compared directly.
  test::ScopedFakePlatform platform;
  AckingPeer peer;
  platform.serial.Attach(1, &peer);
  MorvexHandle handle = nullptr;
  EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 0, 0), 0);
  Session session;
  session.status = call(handle);
  // Without this check a session that stopped within the command would form an iterator beyond the
  // end of the vector.
  if (peer.written.size() > kCommandFrame)
    session.afterCommand.assign(peer.written.begin() + kCommandFrame, peer.written.end());
  session.purges = platform.serial.PortNumbered(1)->purges.size();
  KelCloseDeviceEx(handle);
  return session;
}

const Bytes kTemplate = Pattern(100);  // three data packets of 32 and an end packet of 4

int TestDownload(MorvexHandle handle, int dataAddress, int cut, int header, int checksum,
                 int random) {
  return KelDownChar_Test(handle, kAddress, kBuffer, kTemplate.data(), 100, dataAddress, cut,
                          header, checksum, random);
}

// Valid for indexes 0 to 2 only: the template has 100 bytes, and index 3 would need bytes 96 to
// 127. Its last four bytes travel in the end packet.
Bytes DataFrame(size_t index, uint32_t address = kAddress) {
  return test::Frame(
      address, PID_DATA,
      Bytes(kTemplate.begin() + static_cast<std::ptrdiff_t>(index * kPacketSize),
            kTemplate.begin() + static_cast<std::ptrdiff_t>((index + 1) * kPacketSize)));
}

const Bytes kEndFrame =
    test::Frame(kAddress, PID_END_DATA, Bytes(kTemplate.end() - 4, kTemplate.end()));

TEST(MalformedDownload, NeutralArgumentsSendExactlyWhatKelDownCharSends) {
  const Session plain = RunOnPort(
      [](MorvexHandle h) { return KelDownChar(h, kAddress, kBuffer, kTemplate.data(), 100); });
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.afterCommand.size(), 3 * kDataFrame + kEndFrame.size());
  for (const int cut : {kNoCut, kPacketSize, -1, 1000}) {
    SCOPED_TRACE(cut);
    const Session test = RunOnPort([cut](MorvexHandle h) {
      // Only the low 16 bits of header and checksum count. 0x7FFFEF01 is the normal header 0xEF01,
      // and 0x10000 comes down to 0, which asks for the computed checksum.
      return TestDownload(h, static_cast<int>(kAddress), cut, 0x7FFFEF01, 0x10000, 0);
    });
    EXPECT_EQ(test.status, 0);
    EXPECT_EQ(test.afterCommand, plain.afterCommand);
  }
}

TEST(MalformedDownload, HeaderAddressAndChecksumAreSubstitutedInDataPacketsOnly) {
  const Session session = RunOnPort(
      [](MorvexHandle h) { return TestDownload(h, 0x11223344, kNoCut, 0xABCD, 0x1234, 0); });
  ASSERT_EQ(session.status, 0);
  ASSERT_EQ(session.afterCommand.size(), 3 * kDataFrame + kEndFrame.size());
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The frame is built complete and then overwritten at both ends, high byte first. The checksum
    // computed for the other address is thereby replaced with 0x1234.
    Bytes expected = DataFrame(i, 0x11223344);
    expected[0] = 0xAB;
    expected[1] = 0xCD;
    expected[kDataFrame - 2] = 0x12;
    expected[kDataFrame - 1] = 0x34;
    EXPECT_EQ(
        Bytes(session.afterCommand.begin() + static_cast<std::ptrdiff_t>(i * kDataFrame),
              session.afterCommand.begin() + static_cast<std::ptrdiff_t>((i + 1) * kDataFrame)),
        expected);
  }
  EXPECT_EQ(Bytes(session.afterCommand.end() - static_cast<std::ptrdiff_t>(kEndFrame.size()),
                  session.afterCommand.end()),
            kEndFrame)
      << "the end packet goes out normally";
  // The count covers the whole session, including the open and the command, so it can only be a
  // lower bound.
  EXPECT_GE(session.purges, 3u) << "the port is purged before every data packet";
}

TEST(MalformedDownload, ACutStopsTheFirstPacketAfterThatByte) {
  for (const int cut : {5, 0, kPacketSize - 1}) {
    SCOPED_TRACE(cut);
    const Session session = RunOnPort([cut](MorvexHandle h) {
      return TestDownload(h, static_cast<int>(kAddress), cut, kNeutralHeader, 0, 0);
    });
    EXPECT_EQ(session.status, -1);
    const Bytes first = DataFrame(0);
    // The cut is an index into the frame, not the payload, and the byte at that index still goes
    // out. A cut of 5 writes six bytes, header and address, and a cut of 31 writes 32 of 43.
    // Nothing follows, not even the end packet, and the call returns -1.
    EXPECT_EQ(session.afterCommand, Bytes(first.begin(), first.begin() + cut + 1));
  }
}

TEST(MalformedDownload, RandomPacketsComeFromTheGeneratorSeededWithTheTime) {
  // The seed is the second in which the packet was made, which the test cannot read. Taking the
  // time before and after gives a range in which every second is tried.
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  const Session session = RunOnPort([](MorvexHandle h) {
    return TestDownload(h, static_cast<int>(kAddress), kNoCut, kNeutralHeader, 0, 1);
  });
  const auto after = static_cast<uint32_t>(std::time(nullptr));
  ASSERT_EQ(session.status, 0);
  // The random bytes replace the entire frame, not just the payload: 32 + 5 + 6 is 43, the length
  // of a normal data frame.
  constexpr size_t kRandomFrame = kPacketSize + 5 + 6;
  ASSERT_EQ(session.afterCommand.size(), 3 * kRandomFrame + kEndFrame.size());
  const Bytes first(session.afterCommand.begin(),
                    session.afterCommand.begin() + static_cast<std::ptrdiff_t>(kRandomFrame));
  bool seeded = false;
  for (uint32_t t = before; t <= after; ++t) {
    Bytes expected(kRandomFrame);
    command::RandomPacketBytes(t, static_cast<int>(kRandomFrame), expected.data());
    seeded = seeded || expected == first;
  }
  EXPECT_TRUE(seeded);
  // If the second changed during the session, two packets may have different seeds, so the
  // comparison is made only when both readings agree.
  if (before == after) {
    EXPECT_EQ(Bytes(session.afterCommand.begin() + kRandomFrame,
                    session.afterCommand.begin() + 2 * kRandomFrame),
              first)
        << "reseeded before every packet: the same bytes within one second";
  }
}

TEST(MalformedDownload, OnTheUsbLinksItIsKelDownChar) {
  ResetSettings();
  test::ScriptedLink link(DEVICE_USB);
  const Bytes data = Pattern(512);
  // The cut, checksum and random arguments would spoil a serial packet but have no effect here.
  // Three bytes are sent as a 512-byte block filled up with zeros; the source holds other values
  // after the third byte, so copying too much would show.
  EXPECT_EQ(KelDownChar_Test(link.handle(), kAddress, 1, data.data(), 3, 0, 5, 0, 0x1234, 1), 0);
  ASSERT_EQ(link.blockCalls.size(), 1u);
  Bytes expected(data.begin(), data.begin() + 3);
  expected.resize(512, 0);
  EXPECT_EQ(link.blockCalls[0].data, expected);
}

}  // namespace
}  // namespace morvex

namespace morvex {
namespace {

// The virtual module on the other end: every malformed form is refused without harm, and the
// module answers the next command once the line has been quiet.
TEST(MalformedDownloadModule, TheModuleKeepsNoMalformedTemplateAndAnswersOn) {
  struct Case {
    const char* name;
    int dataAddress, cut, header, checksum, random;
    bool kept;
  };
  // A data address of -1 has the same bits as 0xFFFFFFFF, the module's address, so only the case
  // with 0x11223344 changes it.
  const Case cases[] = {
      {"neutral", -1, 350, 0xEF01, 0, 0, true},
      {"other checksum", -1, 350, 0xEF01, 0x1234, 0, false},
      {"other header", -1, 350, 0xABCD, 0, 0, false},
      {"other address", 0x11223344, 350, 0xEF01, 0, 0, false},
      {"random", -1, 350, 0xEF01, 0, 1, false},
      {"cut", -1, 5, 0xEF01, 0, 0, false},
  };
  const test::Bytes data = Pattern(512);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedFakePlatform platform;
    sim::VirtualModule module(3);
    test::ModulePeer peer(&module);
    platform.serial.Attach(1, &peer);
    MorvexHandle handle = nullptr;
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 0, 0), 0);
    // Buffer 2 of the command is index 1 here. Its content is kept from before the download so
    // that a refused template can be shown to have left it untouched.
    const sim::Template before = module.state().buffers[1];
    const int status = KelDownChar_Test(handle, kAddress, 2, data.data(), 512, c.dataAddress, c.cut,
                                        c.header, c.checksum, c.random);
    // Data packets are not acknowledged, so the host reports 0 even when the module discards them.
    // Only a cut ends with -1, and whether the template was kept must be read from the module's
    // state.
    EXPECT_EQ(status, c.cut == 350 ? 0 : -1);
    // Moves the fake clock on by a quiet second before the next command, so that a frame left
    // incomplete by the cut is no longer being collected when the echo request arrives.
    platform.clock.Advance(1000);
    EXPECT_EQ(KelGetEcho(handle, kAddress), 0);
    if (c.kept) {
      EXPECT_EQ(test::Bytes(module.state().buffers[1].begin(), module.state().buffers[1].end()),
                data);
    } else {
      EXPECT_EQ(module.state().buffers[1], before);
    }
    KelCloseDeviceEx(handle);
  }
}

}  // namespace
}  // namespace morvex
