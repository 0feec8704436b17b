// The mass-storage link's transfers on the fake platform: what each vendor command puts into
// the request (opcode, direction, length, time-out, buffer), what the link reports back, and
// the packet operations with their trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_mass_storage.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "link/udisk_link.h"
#include "packets.h"
#include "protocol/link_contract.h"
#include "protocol/packet.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

// Opcodes the tests expect in the request: 0x86 with direction out for every kind of write, 0x85
// with direction in for every kind of read.
constexpr uint8_t kWrite = 0x86;
constexpr uint8_t kRead = 0x85;

// Each test starts with an open handle on a single module behind drive E. A test queues answers
// with Script as success flag, transferred count and data, makes a link call, then looks at the
// recorded requests. Answers are used up in the order they were queued, so a test must queue just
// as many as the calls will take.
class UDiskTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    unit = disks.AddModule(&module);
    // The letter has to be in place before the open, because the open finds the module by scanning
    // the drives.
    disks.SetLetter('E', os::kDriveRemovable, unit);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0), 0);
    // The open has already sent its own probe. Without this, tests that count requests or index
    // them from 0 would see it first.
    disks.requests.clear();
  }
  void TearDown() override {
    KelCloseDeviceEx(handle);
    ResetSettings();
  }
  // Needs at least one recorded request, as back() on an empty container is undefined.
  const test::FakeUDisks::Request& Last() { return disks.requests.back(); }

  // Declared before disks, which is built on its address and so must also be destroyed first.
  test::ScopedFakePlatform platform;
  test::FakeUDisks disks{&platform};
  sim::VirtualModule module{5};
  int unit = -1;
  MorvexHandle handle = nullptr;
};

TEST_F(UDiskTransfer, TimeLimitsBelow2000AreRaised) {
  struct Case {
    int timeLimit;
    uint32_t field;
  };
  // 2000 is a floor with no ceiling: 1999 and even -8000 become 2000, 2000 itself stays, and
  // 160000 passes through unchanged.
  const Case cases[] = {{500, 2000},  {1, 2000},    {-8000, 2000},   {1999, 2000},
                        {2000, 2000}, {8000, 8000}, {160000, 160000}};
  uint8_t data[4] = {1, 2, 3, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeLimit);
    EXPECT_EQ(UDiskWrite(handle, data, 4, c.timeLimit), 0);
    EXPECT_EQ(Last().timeoutValue, c.field);
    // The read overwrites length with the count that arrived, so it is set afresh for each case.
    // The read's result is left unchecked because only the request's time-out matters here.
    int length = 4;
    UDiskRead(handle, data, &length, c.timeLimit);
    EXPECT_EQ(Last().timeoutValue, c.field);
  }
}

TEST_F(UDiskTransfer, WriteSendsTheCallersBytesOut) {
  const uint8_t data[3] = {7, 8, 9};
  disks.Script(unit, {true, 3, {}});
  EXPECT_EQ(UDiskWrite(handle, data, 3, 2000), 0);
  EXPECT_EQ(Last().opcode, kWrite);
  EXPECT_EQ(Last().direction, os::ScsiDirection::kOut);
  // Compares addresses, not contents: the request must point at the caller's own bytes, with no
  // copy in between.
  EXPECT_EQ(Last().buffer, data);
  EXPECT_EQ(Last().length, 3u);
  disks.Script(unit, {false, 0, {}});
  // A failed block gives 1, not a negative status.
  EXPECT_EQ(UDiskWrite(handle, data, 3, 2000), 1);
}

TEST_F(UDiskTransfer, ReadReportsTheTransferredCountAlsoOnFailure) {
  struct Case {
    bool ok;
    uint32_t transferred;
    int asked;
    int result;
    int reported;
  };
  // Success does not mean a full buffer: 100 of 512 bytes still gives 0, so a caller has to check
  // the length. A failed read gives 1 but still reports the 7 bytes that came, and a claim of 600
  // is cut to the 512 asked for.
  const Case cases[] = {
      {true, 512, 512, 0, 512}, {true, 100, 512, 0, 100}, {false, 7, 512, 1, 7},
      {false, 0, 512, 1, 0},    {true, 600, 512, 0, 512},  // more than asked is clipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transferred);
    std::vector<uint8_t> buffer(c.asked);
    disks.Script(unit, {c.ok, c.transferred, {}});
    int length = c.asked;
    EXPECT_EQ(UDiskRead(handle, buffer.data(), &length, 2000), c.result);
    EXPECT_EQ(length, c.reported);
    EXPECT_EQ(Last().opcode, kRead);
    EXPECT_EQ(Last().direction, os::ScsiDirection::kIn);
    EXPECT_EQ(Last().length, static_cast<uint32_t>(c.asked));
  }
}

// A one-byte read goes out as a two-byte request, yet the caller may own only a single byte. The
// second answer byte, 0x22, must therefore be dropped, which the untouched 0xAA proves.
TEST_F(UDiskTransfer, OneByteReadAsksForTwoAndFillsOnlyOne) {
  uint8_t buffer[2] = {0xAA, 0xAA};
  disks.Script(unit, {true, 2, {0x11, 0x22}});
  int length = 1;
  EXPECT_EQ(UDiskRead(handle, buffer, &length, 2000), 0);
  EXPECT_EQ(Last().length, 2u);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(buffer[1], 0xAA);

  // With nothing transferred the length becomes 0, so the special case reports the real count and
  // not a fixed 1.
  disks.Script(unit, {true, 0, {}});
  length = 1;
  EXPECT_EQ(UDiskRead(handle, buffer, &length, 2000), 0);
  EXPECT_EQ(length, 0);
}

TEST_F(UDiskTransfer, NoHandleSendsNothing) {
  uint8_t buffer[4] = {};
  int length = 4;
  // The cast gives both list elements one type, which the loop over a braced list needs. A null
  // handle and MORVEX_NO_HANDLE are both refused with 1 before any request is made.
  for (MorvexHandle none : {static_cast<MorvexHandle>(nullptr), MORVEX_NO_HANDLE}) {
    EXPECT_EQ(UDiskWrite(none, buffer, 4, 2000), 1);
    EXPECT_EQ(UDiskRead(none, buffer, &length, 2000), 1);
    EXPECT_EQ(UDiskHalvedRead(none, buffer, 4), 1);
    EXPECT_EQ(UDiskHalvedWrite(none, buffer, 4), 1);
  }
  EXPECT_TRUE(disks.requests.empty());
}

TEST_F(UDiskTransfer, HalvedReadAsksTheSecondHalfForWhatTheFirstDelivered) {
  struct Case {
    int length;
    uint32_t firstReported;
    uint32_t secondAsked;  // 0: no second read
    int result;
  };
  // The first request asks for length / 2. The second asks for the count the first delivered, plus
  // 1 if the length is odd: 73729 / 2 is 36864, so a full first half is followed by 36865, and a
  // first half of 30000 by 30001. With 0 delivered the call ends after one request and returns 1.
  const Case cases[] = {
      {73728, 36864, 36864, 0},
      {73728, 30000, 30000, 0},
      {73729, 36864, 36865, 0},  // the odd byte comes with the second half
      {73729, 30000, 30001, 0},
      {73728, 0, 0, 1},  // nothing came: no image, a failure of the link
      {7, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << " / " << c.firstReported);
    std::vector<uint8_t> image(c.length);
    disks.requests.clear();
    disks.Script(unit, {true, c.firstReported, {}});
    // Queued only when a second read is expected, or the unused answer would go to the next case's
    // first request.
    if (c.secondAsked != 0) disks.Script(unit, {true, c.secondAsked, {}});
    EXPECT_EQ(UDiskHalvedRead(handle, image.data(), c.length), c.result);
    // Asserted, since the checks below index into the requests.
    ASSERT_EQ(disks.requests.size(), c.secondAsked == 0 ? 1u : 2u);
    EXPECT_EQ(disks.requests[0].length, static_cast<uint32_t>(c.length / 2));
    EXPECT_EQ(disks.requests[0].buffer, image.data());
    if (c.secondAsked == 0) continue;
    EXPECT_EQ(disks.requests[1].length, c.secondAsked);
    // The second half lands directly behind the bytes that came, so a short first half leaves no
    // gap: after 30000 bytes it starts at offset 30000, not 36864.
    EXPECT_EQ(disks.requests[1].buffer, image.data() + c.firstReported);
    EXPECT_EQ(disks.requests[1].timeoutValue, 2000u);
  }
}

// Odd and even lengths, byte for byte: the halves join to exactly the caller's bytes. Even
// lengths split exactly in two, odd ones give the second half the extra byte.
TEST_F(UDiskTransfer, HalvedTransfersMoveEveryByteOfOddAndEvenLengths) {
  for (const int length : {7, 8, 36865, 73728, 73729}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> data(length);
    // 7 and 256 share no factor, so neighbouring bytes differ and all 256 values occur before the
    // pattern repeats. A lost, doubled or shifted byte shows up in the comparison.
    for (int i = 0; i < length; ++i)
      data[i] = static_cast<uint8_t>(i * 7 + 1);
    // Length 7 splits into 3 and 4, length 8 into 4 and 4.
    const uint32_t first = static_cast<uint32_t>(length / 2);
    const uint32_t second = static_cast<uint32_t>(length) - first;

    disks.requests.clear();
    disks.Script(unit, {true, first, {}});
    disks.Script(unit, {true, second, {}});
    ASSERT_EQ(UDiskHalvedWrite(handle, data.data(), length), 0);
    ASSERT_EQ(disks.requests.size(), 2u);
    EXPECT_EQ(disks.requests[0].length, first);
    EXPECT_EQ(disks.requests[1].length, second);
    std::vector<uint8_t> written;
    // The requests hold pointers into data, not copies, so data must stay alive and unchanged
    // until the halves have been joined here.
    for (const auto& request : disks.requests)
      written.insert(written.end(), request.buffer, request.buffer + request.length);
    EXPECT_EQ(written, data);

    disks.requests.clear();
    disks.Script(unit, {true, first, sim::Bytes(data.begin(), data.begin() + first)});
    disks.Script(unit, {true, second, sim::Bytes(data.begin() + first, data.end())});
    std::vector<uint8_t> read(length + 1, 0xEE);  // one guard byte behind
    ASSERT_EQ(UDiskHalvedRead(handle, read.data(), length), 0);
    ASSERT_EQ(disks.requests.size(), 2u);
    EXPECT_EQ(disks.requests[1].length, second);
    // Leaves out the guard byte, which is checked separately to show that the second half did not
    // run over the end.
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end() - 1), data);
    EXPECT_EQ(read.back(), 0xEE);
  }
}

// The first claim of 900 is cut to the 500 bytes asked for, so the second half starts at offset
// 500 and asks for 500, exactly filling the 1000. Taken at its word, the claim would put the
// second read at offset 900 with 900 more bytes to come.
TEST_F(UDiskTransfer, HalvedReadStaysInsideTheBufferWhenTheFirstHalfClaimsMore) {
  std::vector<uint8_t> image(1000);
  disks.Script(unit, {true, 900, {}});
  disks.Script(unit, {true, 900, {}});
  EXPECT_EQ(UDiskHalvedRead(handle, image.data(), 1000), 0);
  EXPECT_EQ(disks.requests[1].buffer, image.data() + 500);
  EXPECT_EQ(disks.requests[1].length, 500u);
}

// Two requests in total, one from each call, show that neither the read nor the write goes on to
// its second half.
TEST_F(UDiskTransfer, SplitTransfersStopAfterAFailedFirstHalf) {
  std::vector<uint8_t> image(73728);
  disks.Script(unit, {false, 0, {}});
  EXPECT_EQ(UDiskHalvedRead(handle, image.data(), 73728), 1);
  disks.Script(unit, {false, 0, {}});
  EXPECT_EQ(UDiskHalvedWrite(handle, image.data(), 73728), 1);
  EXPECT_EQ(disks.requests.size(), 2u);
}

TEST_F(UDiskTransfer, HalvedWriteSendsTwoHalves) {
  std::vector<uint8_t> image(73728);
  // The first half succeeds with a count of 0 and the second is still sent: unlike the halved
  // read, the halved write goes by the success flag and not by the count. The failed second half
  // then makes the whole call return 1.
  disks.Script(unit, {true, 0, {}});
  disks.Script(unit, {false, 0, {}});
  EXPECT_EQ(UDiskHalvedWrite(handle, image.data(), 73728), 1);
  ASSERT_EQ(disks.requests.size(), 2u);
  EXPECT_EQ(disks.requests[0].buffer, image.data());
  EXPECT_EQ(disks.requests[1].buffer, image.data() + 36864);
  for (const auto& request : disks.requests) {
    EXPECT_EQ(request.opcode, kWrite);
    EXPECT_EQ(request.length, 36864u);
    EXPECT_EQ(request.timeoutValue, 2000u);
  }
}

// The table's blockRead passes on the caller's time limit, while its blockWrite takes none and
// goes out with 2000.
TEST_F(UDiskTransfer, BlockOperationsOfTheLinkTable) {
  const LinkOps* link = LinkOpsFor(DEVICE_UDISK);
  uint8_t buffer[512] = {};
  disks.Script(unit, {false, 0, {}});
  int length = 512;
  EXPECT_EQ(link->blockRead(handle, buffer, &length, 8000), 1);
  EXPECT_EQ(Last().length, 512u);
  EXPECT_EQ(Last().timeoutValue, 8000u);
  disks.Script(unit, {true, 0, {}});
  EXPECT_EQ(link->blockWrite(handle, buffer, 512), 0);
  EXPECT_EQ(Last().timeoutValue, 2000u);
}

TEST_F(UDiskTransfer, SendOnNoHandleTracesAndFails) {
  KelEnableTestMsg(1, 0);
  uint8_t body[kBodyBufferSize] = {};
  BuildPacketBody(body, kPidCommand, 1, test::Bytes{0x1D}.data());
  // Packet operations return 1 for success and 0 for failure, the reverse of the block transfers
  // above.
  EXPECT_EQ(UDiskSendPacket(nullptr, 0xFFFFFFFF, body, 2000), 0);
  ASSERT_EQ(platform.trace.shown.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(platform.trace.shown[0].rfind("iSendData", 0), 0u);

  // A record of no known link is traced too, and its handle is never taken for a disk.
  DeviceHandle* stray = AllocateRecord(7, 128);
  // The record borrows the open handle's real disk, so only its link type can keep the send from
  // reaching it.
  stray->device = RecordOf(handle)->device;
  EXPECT_EQ(UDiskSendPacket(HandleOf(stray), 0xFFFFFFFF, body, 2000), 0);
  FreeRecord(stray);
  EXPECT_EQ(platform.trace.shown.size(), 2u);
  EXPECT_TRUE(disks.requests.empty());
}

TEST_F(UDiskTransfer, SendWritesTheWholeFrame) {
  uint8_t body[kBodyBufferSize] = {};
  BuildPacketBody(body, kPidCommand, 1, test::Bytes{0x1D}.data());
  EXPECT_EQ(UDiskSendPacket(handle, 0x01020304, body, 2000), 1);
  EXPECT_EQ(Last().opcode, kWrite);
  // Two start bytes, four of address, one identifier, two of length, one of data and two of
  // checksum make 12.
  EXPECT_EQ(Last().length, 12u);
  disks.Script(unit, {false, 0, {}});
  EXPECT_EQ(UDiskSendPacket(handle, 0x01020304, body, 2000), 0);
}

TEST_F(UDiskTransfer, ReceiveExtractsTheBodyWithoutAChecksum) {
  // Acknowledge 0 with a checksum that does not fit: this link does not test it.
  const test::Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                             0x07, 0x00, 0x03, 0x00, 0xBA, 0xD0};
  // Only 12 of the 64 bytes asked for arrive, and that is enough because the frame's own length
  // field fits within them.
  disks.Script(unit, {true, static_cast<uint32_t>(frame.size()), frame});
  uint8_t reply[kBodyBufferSize] = {};
  EXPECT_EQ(UDiskReceivePacket(handle, reply, 64, 1), 1);
  EXPECT_EQ(Last().length, 64u);
  EXPECT_EQ(Last().timeoutValue, 2000u);
  // The body starts behind the six bytes of start code and address, so reply[0] is frame[6], the
  // identifier, and reply[3] is frame[9], the first data byte.
  EXPECT_EQ(reply[0], kPidAck);
  EXPECT_EQ(reply[3], 0x00);

  disks.Script(unit, {false, 0, {}});
  EXPECT_EQ(UDiskReceivePacket(handle, reply, 64, 8000), 0);
}

TEST_F(UDiskTransfer, ReceiveRefusesAFrameLongerThanWhatArrived) {
  // The length field says 0x0020, so the frame would need 9 + 32 = 41 bytes, but only 10 arrived.
  const test::Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x20, 0x00};
  disks.Script(unit, {true, static_cast<uint32_t>(frame.size()), frame});
  uint8_t reply[kBodyBufferSize] = {};
  EXPECT_EQ(UDiskReceivePacket(handle, reply, 64, 8000), 0);
}

TEST_F(UDiskTransfer, ReceiveTracesTheFramesOwnLengthUpTo1024) {
  KelEnableTestMsg(0, 1);
  struct Case {
    uint8_t high, low;
    const char* shown;
  };
  // The traced length is the length field plus the 9 bytes up to and including it: 3 gives 12 and
  // 0x0100 gives 265. 0xFFFF would give 65544 and is held at 1024.
  const Case cases[] = {
      {0x00, 0x03, "=12\r\n"}, {0x01, 0x00, "=265\r\n"}, {0xFF, 0xFF, "=1024\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    platform.trace.shown.clear();
    const test::Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, c.high, c.low, 0x00, 0, 0};
    disks.Script(unit, {true, static_cast<uint32_t>(frame.size()), frame});
    uint8_t reply[kBodyBufferSize] = {};
    // The result is ignored on purpose: the trace must appear even where the length field claims
    // more than the 12 bytes that arrived.
    UDiskReceivePacket(handle, reply, 64, 8000);
    ASSERT_EQ(platform.trace.shown.size(), 1u);
    const std::string& text = platform.trace.shown[0];
    EXPECT_EQ(text.rfind("iGetData", 0), 0u);
    EXPECT_NE(text.find(c.shown), std::string::npos) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace morvex
