// The USB driver link's transfers: the vendor request, the pipe rules, the block operations
// and the packet operations, against virtual modules behind the fake driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fake_usb_driver.h"
#include "link/device_handle.h"
#include "link/usb_link.h"
#include "link/usb_request.h"
#include "module_state.h"
#include "packets.h"
#include "settings/library_settings.h"
#include "virtual_module.h"

namespace morvex {
namespace {

using Pipe = test::VirtualUsbDriver::Pipe;
constexpr uint32_t kAnyModule = 0xFFFFFFFF;
// More than 65536, the longest single pipe transfer, so an image has to travel in parts. Its
// length does not fit the 16 bits of the vendor request either.
constexpr int kImageBytes = 73728;

// Opens one module through the public API and then calls the link's functions on that handle
// directly. The driver keeps three logs that the tests read and clear: requests for the vendor
// requests, pipeCalls for the attempts on the pipes, failed ones included, and written for the
// data that writes delivered.
class UsbTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    driver.Attach(&module);
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0), 0);
  }
  void TearDown() override {
    // A test that closes the handle itself sets it to null, which prevents a second close here.
    if (handle != nullptr) {
      EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    }
    ResetSettings();
  }
  // A reference, so a later look sees what the link has changed since. A test that needs the old
  // handle values copies the record first.
  DeviceHandle& record() { return *RecordOf(handle); }
  // Writes a command frame with `payload` as the module's next command.
  void Command(const test::Bytes& payload) {
    // Frame puts the header, address and length before the payload and the checksum after it, so
    // callers give just the command bytes.
    const test::Bytes frame = test::Frame(kAnyModule, 0x01, payload);
    ASSERT_EQ(UsbCommandWrite(handle, frame.data(), static_cast<int>(frame.size())), kUsbDone);
  }
  // Counts attempts, not successes: a transfer that is retried appears once for each try.
  std::vector<uint32_t> PipeLengths(Pipe pipe) const {
    std::vector<uint32_t> lengths;
    for (const auto& call : driver.pipeCalls) {
      if (call.pipe == pipe) lengths.push_back(call.length);
    }
    return lengths;
  }

  test::ScopedFakePlatform platform;
  test::VirtualUsbDriver driver{&platform};
  sim::VirtualModule module{5};
  MorvexHandle handle = nullptr;
};

TEST(UsbRequest, InputCarriesKindLengthLowBitsAndTheFixedFields) {
  struct Case {
    uint8_t kind;
    int length;
    uint8_t low, high;
  };
  // The length is cut to its low 16 bits, low byte first: 512 is 0x0200 and gives 00 02, 73728 is
  // 0x12000 and gives 00 20, and 65536 is 0x10000 and gives 00 00.
  for (const Case c : {Case{0, 12, 0x0C, 0x00}, Case{1, 512, 0x00, 0x02},
                       Case{1, 73728, 0x00, 0x20}, Case{1, 65536, 0x00, 0x00}}) {
    uint8_t input[os::kVendorRequestInputSize];
    // Filled with a value that is not expected anywhere, so a byte the builder failed to set would
    // show, zeros included.
    std::memset(input, 0xCC, sizeof input);
    BuildVendorRequest(c.kind, c.length, input);
    uint8_t expected[os::kVendorRequestInputSize] = {};
    expected[0] = c.kind;
    expected[2] = c.low;
    expected[3] = c.high;
    expected[6] = 2;
    expected[8] = 1;
    EXPECT_EQ(0, std::memcmp(input, expected, sizeof input)) << c.length;
  }
}

TEST_F(UsbTransfer, OnlyTheCommandWriteIsKindZero) {
  uint8_t buffer[kImageBytes] = {};
  struct Case {
    const char* what;
    std::function<int()> run;
    uint8_t kind;
    uint32_t wait;
  };
  // The block read passes its own wait on to the request, here 8000, while the other four
  // operations use 2000.
  const Case cases[] = {
      {"command write", [&] { return UsbCommandWrite(handle, buffer, 12); }, 0, 2000},
      {"block read", [&] { return UsbBlockRead(handle, buffer, 512, 8000); }, 1, 8000},
      {"block write", [&] { return UsbBlockWrite(handle, buffer, 512); }, 1, 2000},
      {"halved read", [&] { return UsbHalvedRead(handle, buffer, 512); }, 1, 2000},
      {"quartered write", [&] { return UsbQuarteredWrite(handle, buffer, 512); }, 1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driver.requests.clear();
    // The result is ignored, since the announcement is under test here and not the data.
    c.run();
    // Split transfers announce themselves once for the whole length, not once per part.
    ASSERT_EQ(driver.requests.size(), 1u);
    const auto& request = driver.requests[0];
    EXPECT_EQ(request.device, record().device);
    EXPECT_EQ(request.controlCode, 0x222014u);
    EXPECT_EQ(request.waitMs, c.wait);
    EXPECT_EQ(request.input[0], c.kind);
    EXPECT_EQ(request.input[6], 2);
    EXPECT_EQ(request.input[7], 0);
    EXPECT_EQ(request.input[8], 1);
  }
}

TEST_F(UsbTransfer, PipeLengthsOutsideOneTo65536AreRefusedWithoutTouchingThePipe) {
  // One byte above the limit, so that even the refused length of 65537 has real storage behind it.
  std::vector<uint8_t> buffer(kUsbLargestTransfer + 1);
  for (const int length : {0, -1, 65537}) {
    SCOPED_TRACE(length);
    driver.pipeCalls.clear();
    EXPECT_EQ(UsbBlockRead(handle, buffer.data(), length, 2000), kUsbBadLength);
    EXPECT_EQ(UsbBlockWrite(handle, buffer.data(), length), kUsbBadLength);
    EXPECT_TRUE(driver.pipeCalls.empty());
  }
  // The limit itself is allowed and goes out as one transfer, although its announced length is 0
  // in 16 bits.
  EXPECT_EQ(UsbBlockWrite(handle, buffer.data(), 65536), kUsbDone);
  EXPECT_EQ(UsbBlockRead(handle, buffer.data(), 65536, 2000), kUsbDone);
  EXPECT_EQ(PipeLengths(Pipe::kWrite), (std::vector<uint32_t>{65536}));
  EXPECT_EQ(PipeLengths(Pipe::kRead), (std::vector<uint32_t>{65536}));
}

TEST_F(UsbTransfer, APipeReadHasTwelveAttempts) {
  uint8_t buffer[64];
  struct Case {
    int failures;
    int result;
    size_t attempts;
  };
  // Eleven failures leave the twelfth attempt to succeed, twelve exhaust the attempts, and without
  // a failure there is a single call and no needless retry.
  for (const Case c : {Case{11, kUsbDone, 12}, Case{12, kUsbReadFailed, 12}, Case{0, 0, 1}}) {
    SCOPED_TRACE(c.failures);
    driver.pipeCalls.clear();
    driver.failingReads = c.failures;
    EXPECT_EQ(UsbBlockRead(handle, buffer, 64, 2000), c.result);
    EXPECT_EQ(driver.pipeCalls.size(), c.attempts);
    driver.failingReads = 0;
  }
}

TEST_F(UsbTransfer, APipeWriteRetriesForTheWindowOfFakeTimeThenGivesFour) {
  const uint8_t data[16] = {};
  // Near the wrap of the tick counter too: the window is an unsigned difference.
  for (const uint32_t start : {5000u, 0xFFFFFFC0u}) {
    SCOPED_TRACE(start);
    platform.clock.Set(start);
    driver.pipeCalls.clear();
    // Minus one makes the writes fail until it is changed, so just the time window can end the
    // retries.
    driver.failingWrites = -1;
    EXPECT_EQ(UsbBlockWrite(handle, data, 16), kUsbWriteFailed);
    const uint32_t spent = platform.clock.now() - start;
    EXPECT_GE(spent, 100u);
    EXPECT_LE(spent, 102u);
    // At least 100 attempts in at most 102 ticks: the retries wait no more than about a tick
    // between them.
    EXPECT_GE(driver.pipeCalls.size(), 100u);
  }
  // Thirty failures fit into the window, so the write succeeds in the end. The data is delivered
  // once, because failed attempts leave nothing in written.
  driver.failingWrites = 30;
  EXPECT_EQ(UsbBlockWrite(handle, data, 16), kUsbDone);
  EXPECT_EQ(driver.written.size(), 1u);
}

TEST_F(UsbTransfer, AHalvedImageReadAnnouncesTheLow16BitsAndFillsBothHalves) {
  module.SetFinger(2);
  // The module needs a captured image before it is told to upload one.
  ASSERT_EQ(KelGetImage(handle, kAnyModule), 0);
  Command({0x0A});  // the module's image upload
  // Cleared after the command, whose own request would otherwise be counted with the read's.
  driver.requests.clear();
  driver.pipeCalls.clear();
  std::vector<uint8_t> image(kImageBytes, 0);
  EXPECT_EQ(UsbHalvedRead(handle, image.data(), kImageBytes), kUsbDone);
  ASSERT_EQ(driver.requests.size(), 1u);
  EXPECT_EQ(driver.requests[0].input[2], 0x00);
  EXPECT_EQ(driver.requests[0].input[3], 0x20);  // 73728 is announced as 8192
  EXPECT_EQ(PipeLengths(Pipe::kRead), (std::vector<uint32_t>{36864, 36864}));
  // At this level the bytes arrive in the module's own row order. The reversal of rows seen
  // through KelUpImage is not part of the link.
  EXPECT_EQ(image, module.state().image);
}

TEST_F(UsbTransfer, AQuarteredImageWriteSendsFourQuartersInOrder) {
  std::vector<uint8_t> image(kImageBytes);
  // Quarters lie 72 * 256 bytes apart, so matching bytes differ by 72 from one quarter to the
  // next: bytes 0 and 18432 hold 0 and 72. Swapped quarters would therefore be noticed.
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<uint8_t>(i * 7 + i / 256);
  // Must precede the data, since it makes the module take the following bytes as an image.
  Command({0x0B});  // the module's image download
  // Drops the command frame from the log, which leaves the four quarters at indices 0 to 3.
  driver.written.clear();
  EXPECT_EQ(UsbQuarteredWrite(handle, image.data(), kImageBytes), kUsbDone);
  ASSERT_EQ(driver.written.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    const auto from = image.begin() + static_cast<std::ptrdiff_t>(k * 18432);
    EXPECT_EQ(driver.written[k], std::vector<uint8_t>(from, from + 18432)) << k;
  }
  EXPECT_EQ(module.state().image, image);
}

TEST_F(UsbTransfer, SplitTransfersOfOddLengthsMoveEveryByteOnce) {
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Ten is not divisible by four, so equal parts would lose two bytes. The joined parts must still
  // give all ten, in order.
  EXPECT_EQ(UsbQuarteredWrite(handle, data, 10), kUsbDone);
  ASSERT_EQ(driver.written.size(), 4u);
  std::vector<uint8_t> joined;
  for (const auto& part : driver.written)
    joined.insert(joined.end(), part.begin(), part.end());
  EXPECT_EQ(joined, std::vector<uint8_t>(data, data + 10));
  driver.pipeCalls.clear();
  uint8_t buffer[7];
  EXPECT_EQ(UsbHalvedRead(handle, buffer, 7), kUsbDone);
  // Half of 7 rounds down to 3, and the second part takes the remaining 4.
  EXPECT_EQ(PipeLengths(Pipe::kRead), (std::vector<uint32_t>{3, 4}));
}

TEST_F(UsbTransfer, AFailedPartBeforeTheLastEndsASplitTransferWithMinusOne) {
  std::vector<uint8_t> data(400);
  struct Case {
    const char* what;
    bool write;
    int goodFirst;  // parts that succeed before every attempt fails
    int result;
  };
  // A failure before the last part gives kUsbPartFailed, and a failure in the last part gives that
  // transfer's own status. For the third quarter two parts succeed, the third fails until its
  // window ends, and the fourth is not tried.
  const Case cases[] = {
      {"first half", false, 0, kUsbPartFailed},   {"second half", false, 1, kUsbReadFailed},
      {"first quarter", true, 0, kUsbPartFailed}, {"third quarter", true, 2, kUsbPartFailed},
      {"last quarter", true, 3, kUsbWriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driver.pipeCalls.clear();
    if (c.write) {
      driver.writesBeforeFailing = c.goodFirst;
      driver.failingWrites = -1;
      EXPECT_EQ(UsbQuarteredWrite(handle, data.data(), 400), c.result);
    } else {
      driver.readsBeforeFailing = c.goodFirst;
      // Exactly enough failures for one part. Were the next half tried after a failed first one,
      // it would succeed and raise the count of good parts below.
      driver.failingReads = kUsbReadAttempts;
      EXPECT_EQ(UsbHalvedRead(handle, data.data(), 400), c.result);
    }
    driver.failingWrites = 0;
    driver.failingReads = 0;
    // Bytes already moved stay moved; nothing is sent again.
    std::vector<uint32_t> lengths = PipeLengths(c.write ? Pipe::kWrite : Pipe::kRead);
    // Retries repeat the length of their part, and 400 bytes split into equal halves of 200 or
    // quarters of 100, so one distinct length must remain.
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    EXPECT_EQ(lengths.size(), 1u);
    size_t goodParts = 0;
    for (const auto& call : driver.pipeCalls)
      goodParts += call.ok ? 1 : 0;
    // The successful calls are just the parts before the failing one: none was sent twice and none
    // followed the failure.
    EXPECT_EQ(goodParts, static_cast<size_t>(c.goodFirst));
  }
}

TEST_F(UsbTransfer, AFailedCommandWriteRequestGivesUpTheLinkButNotTheRecord) {
  // Copied before the failure, because the link then overwrites the handles in the record with the
  // invalid value.
  const DeviceHandle opened = record();
  driver.requestsTimeOut = true;
  const uint32_t start = platform.clock.now();
  EXPECT_EQ(KelGetEcho(handle, kAnyModule), -1);
  // The command write's request waits its full 2000 ms, and it is not repeated.
  EXPECT_EQ(platform.clock.now() - start, 2000u);
  EXPECT_EQ(platform.handles.closed,
            (std::vector<os::OsHandle>{opened.writePipe, opened.readPipe, opened.device}));
  EXPECT_EQ(record().device, os::kInvalidHandle);
  EXPECT_EQ(record().writePipe, os::kInvalidHandle);
  EXPECT_EQ(record().readPipe, os::kInvalidHandle);

  // The driver answers again, but this link is gone: every transfer fails after its wait.
  driver.requestsTimeOut = false;
  uint8_t buffer[64] = {};
  EXPECT_EQ(UsbBlockWrite(handle, buffer, 64), kUsbRequestFailed);
  EXPECT_EQ(UsbBlockRead(handle, buffer, 64, 2000), kUsbRequestFailed);
  EXPECT_EQ(UsbCommandWrite(handle, buffer, 12), kUsbRequestFailed);
  EXPECT_EQ(KelGetEcho(handle, kAnyModule), -1);
  // The transfers end at the failed request, so they do not reach a pipe.
  EXPECT_TRUE(driver.pipeCalls.empty());

  // Emptied so that the check after the close shows whether an already closed handle is closed a
  // second time.
  platform.handles.closed.clear();
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  EXPECT_TRUE(platform.handles.closed.empty());
  // The record has been closed here, so TearDown must not close it again.
  handle = nullptr;
}

// The counterpart of the failed command write: when a block's request fails, the handles stay open
// and the next command works as usual.
TEST_F(UsbTransfer, AFailedBlockRequestLeavesTheHandleUsable) {
  driver.requestsTimeOut = true;
  uint8_t buffer[512] = {};
  EXPECT_EQ(UsbBlockWrite(handle, buffer, 512), kUsbRequestFailed);
  EXPECT_EQ(UsbHalvedRead(handle, buffer, 512), kUsbRequestFailed);
  EXPECT_EQ(UsbQuarteredWrite(handle, buffer, 512), kUsbRequestFailed);
  EXPECT_EQ(UsbBlockRead(handle, buffer, 512, 300), kUsbRequestFailed);
  EXPECT_TRUE(driver.pipeCalls.empty());
  EXPECT_TRUE(platform.handles.closed.empty());
  driver.requestsTimeOut = false;
  EXPECT_EQ(KelGetEcho(handle, kAnyModule), 0);
}

TEST_F(UsbTransfer, ReceiveWaitsTwoSecondsForZeroAndOneForTheFingerWait) {
  struct Case {
    int timeLimit;
    uint32_t wait;
  };
  // Zero stands for the default of 2000 ms. Other limits, even 1, pass through unchanged as
  // milliseconds.
  for (const Case c : {Case{0, 2000}, Case{8000, 8000}, Case{1, 1}}) {
    SCOPED_TRACE(c.timeLimit);
    driver.requests.clear();
    uint8_t reply[350] = {};
    // No answer is pending, so the outcome does not matter. The request is logged all the same.
    UsbReceivePacket(handle, reply, 64, c.timeLimit);
    ASSERT_EQ(driver.requests.size(), 1u);
    EXPECT_EQ(driver.requests[0].waitMs, c.wait);
  }
  driver.requests.clear();
  module.SetFinger(1);
  EXPECT_EQ(KelGetImage(handle, kAnyModule), 0);
  ASSERT_EQ(driver.requests.size(), 2u);  // the command write, then the answer's read
  EXPECT_EQ(driver.requests[1].waitMs, 1u);
}

TEST_F(UsbTransfer, TheWholeBlockReadIsTracedEvenWhenItHoldsNoFrame) {
  Settings().sendTrace = 1;
  Settings().receiveTrace = 1;
  EXPECT_EQ(KelGetEcho(handle, kAnyModule), 0);
  ASSERT_EQ(platform.trace.shown.size(), 2u);
  const std::string& sent = platform.trace.shown[0];
  EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "iSendData,\xB3\xA4\xB6\xC8=12");
  const std::string& answer = platform.trace.shown[1];
  // The trace shows 64, the size of the block read, although the acknowledge in it has just 12
  // bytes.
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "iGetData,\xB3\xA4\xB6\xC8=64");
  // After the first line each of the 64 bytes takes three characters, two hex digits and a space,
  // which makes 192.
  EXPECT_EQ(answer.size(), answer.find("\r\n") + 2 + 64 * 3);

  // Nothing pending: a block of zeros, shown, then refused.
  uint8_t reply[350] = {};
  EXPECT_EQ(UsbReceivePacket(handle, reply, 64, 0), 0);
  ASSERT_EQ(platform.trace.shown.size(), 3u);
  EXPECT_EQ(platform.trace.shown[2].substr(platform.trace.shown[2].find("\r\n") + 2, 6), "00 00 ");
}

TEST_F(UsbTransfer, AShortReadNeverHandsBackAnEarlierAnswer) {
  uint8_t reply[350] = {};
  Command({0x53});  // GetEcho
  // Takes the pending answer and thereby fills the link's buffer with a valid frame, which the
  // next read must not return again.
  ASSERT_EQ(UsbReceivePacket(handle, reply, 64, 0), 1);
  EXPECT_EQ(reply[0], 0x07);
  // The module has nothing more: the read delivers no bytes.
  std::memset(reply, 0, sizeof reply);
  EXPECT_EQ(UsbReceivePacket(handle, reply, 64, 0), 0);
  EXPECT_EQ(reply[0], 0);
}

TEST_F(UsbTransfer, AReadSizeAboveTheStagingBufferIsRefusedUnread) {
  uint8_t reply[350] = {};
  // One byte over the staging buffer of 1024 is refused before a request goes out, so an answer
  // that is waiting would not be lost.
  EXPECT_EQ(UsbReceivePacket(handle, reply, 1025, 0), 0);
  EXPECT_TRUE(driver.requests.empty());
  Command({0x53});
  // The full buffer size is accepted, and the short answer is found within the larger block.
  EXPECT_EQ(UsbReceivePacket(handle, reply, 1024, 0), 1);
}

TEST_F(UsbTransfer, AnAnswerLongerThanTheReadSizeIsRefused) {
  // A 12-byte acknowledge read as 10 bytes: its length field claims more than arrived.
  uint8_t reply[350] = {};
  Command({0x53});
  EXPECT_EQ(UsbReceivePacket(handle, reply, 9, 0), 0);
}

TEST_F(UsbTransfer, SendRefusesNoHandleBeforeTracingOrWriting) {
  Settings().sendTrace = 1;
  // The body starts at the packet identifier. Its length of 3 counts one command byte and two
  // checksum bytes, which are left at zero here.
  const test::Bytes body = {0x01, 0x00, 0x03, 0x53, 0x00, 0x00};
  EXPECT_EQ(UsbSendPacket(nullptr, kAnyModule, body.data()), 0);
  EXPECT_EQ(UsbSendPacket(MORVEX_NO_HANDLE, kAnyModule, body.data()), 0);
  EXPECT_EQ(UsbSendPacket(handle, kAnyModule, nullptr), 0);
  EXPECT_TRUE(platform.trace.shown.empty());
  EXPECT_TRUE(driver.requests.empty());
  EXPECT_EQ(UsbSendPacket(handle, kAnyModule, body.data()), 1);
  // The send itself has added the header and address and filled in the checksum.
  EXPECT_EQ(driver.written.back(), test::Frame(kAnyModule, 0x01, {0x53}));
}

TEST_F(UsbTransfer, RawBytesGoOutUnchangedThroughTheCommandWrite) {
  // The last byte is deliberately not the checksum, which would be 0x01 + 0x00 + 0x03 + 0x53 =
  // 0x57. A send that rebuilt the frame would replace the 0x99.
  const test::Bytes frame = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                             0x01, 0x00, 0x03, 0x53, 0x00, 0x99};
  int returned = -7;
  EXPECT_EQ(Kel_SB(handle, 0, frame.data(), static_cast<int>(frame.size()), nullptr, &returned, 0),
            0);
  EXPECT_EQ(driver.written.back(), frame);
  // The latest request is the command write, of kind 0, so no read followed when no answer was
  // asked for.
  EXPECT_EQ(driver.requests.back().input[0], 0);
}

}  // namespace
}  // namespace morvex
