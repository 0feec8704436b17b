// Opening and closing a serial module: port range, line settings, time-outs, and that every
// failure after the port opened gives the port back.
#include <gtest/gtest.h>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "scripted_peer.h"

namespace morvex {
namespace {

using test::FakeSerialPorts;

// The fake ports, with one operation made to fail, and with time-outs the port already had
// when it was opened.
class PortsWithFault final : public os::SerialPorts {
 public:
  // One value for each call that sets up the line; purging, reading and writing pass straight
  // through whatever is chosen.
  enum class Fail { kNothing, kGetState, kSetState, kGetTimeouts, kSetTimeouts };

  explicit PortsWithFault(FakeSerialPorts* ports) : ports_(ports) {}
  Fail fail = Fail::kNothing;
  // Five different values, none of them 100, so a field the open leaves alone can be told from one
  // it sets and from a neighbour copied by mistake.
  os::SerialTimeouts preset{7, 8, 9, 10, 11};

  os::OsHandle Open(int portNumber) override {
    const os::OsHandle port = ports_->Open(portNumber);
    // Goes to the wrapped ports directly, not through the override below, so kSetTimeouts fails
    // the library's own call and not this preparation.
    if (os::IsOpen(port)) ports_->SetTimeouts(port, preset);
    return port;
  }
  bool Purge(os::OsHandle port, uint32_t flags) override { return ports_->Purge(port, flags); }
  bool ClearError(os::OsHandle port) override { return ports_->ClearError(port); }
  bool GetState(os::OsHandle port, os::SerialState* state) override {
    // The chosen failure short-circuits: the wrapped port is not asked and the caller's state
    // stays unwritten.
    return fail != Fail::kGetState && ports_->GetState(port, state);
  }
  bool SetState(os::OsHandle port, const os::SerialState& state) override {
    return fail != Fail::kSetState && ports_->SetState(port, state);
  }
  bool GetTimeouts(os::OsHandle port, os::SerialTimeouts* timeouts) override {
    return fail != Fail::kGetTimeouts && ports_->GetTimeouts(port, timeouts);
  }
  bool SetTimeouts(os::OsHandle port, const os::SerialTimeouts& timeouts) override {
    return fail != Fail::kSetTimeouts && ports_->SetTimeouts(port, timeouts);
  }
  bool Read(os::OsHandle port, uint8_t* byte, uint32_t* count) override {
    return ports_->Read(port, byte, count);
  }
  bool Write(os::OsHandle port, uint8_t byte, uint32_t* count) override {
    return ports_->Write(port, byte, count);
  }

 private:
  FakeSerialPorts* ports_;
};

class SerialOpen : public ::testing::Test {
 protected:
  SerialOpen() {
    // 17 is one past the valid range but gets a peer too, so its refusal cannot be put down to a
    // port with nothing attached.
    for (int port = 1; port <= 17; ++port)
      platform.serial.Attach(port, &peer);
    // Members are built before this body runs, so the wrapper already exists when the library is
    // pointed at it.
    os::Current().serial = &ports;
  }

  // The defaults ask for 6 * 9600 = 57600 baud.
  int Open(int port, int multiplier = 6, int packetSizeCode = 2) {
    return KelOpenDeviceEx(&handle, DEVICE_COM, port, multiplier, packetSizeCode, 0);
  }

  test::ScopedFakePlatform platform;
  test::ScriptedPeer peer;
  // Must stay declared after platform, whose serial ports it points into.
  PortsWithFault ports{&platform.serial};
  MorvexHandle handle = nullptr;
};

TEST_F(SerialOpen, PortsOutsideOneToSixteenNeverReachThePlatform) {
  for (int port : {0, 17, -1, 1000}) {
    EXPECT_EQ(Open(port), -1) << port;
  }
  EXPECT_TRUE(platform.serial.opened.empty());
  EXPECT_EQ(handle, nullptr);
  for (int port : {1, 9, 10, 16}) {
    ASSERT_EQ(Open(port), 0) << port;
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  }
  // The exact list shows that the four refused numbers left no trace and each valid one was opened
  // once.
  EXPECT_EQ(platform.serial.opened, (std::vector<int>{1, 9, 10, 16}));
}

TEST_F(SerialOpen, SetsTheLineAndTheTwoTimeoutsAndKeepsTheRest) {
  // Multiplier 12 gives 12 * 9600 = 115200 baud, and packet size code 1 gives the 64 bytes checked
  // in the record.
  ASSERT_EQ(Open(3, 12, 1), 0);
  const FakeSerialPorts::Port* port = platform.serial.PortNumbered(3);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->state.baudRate, 115200u);
  EXPECT_EQ(port->state.dataBits, 8);
  EXPECT_EQ(port->state.parity, os::Parity::kNone);
  EXPECT_EQ(port->state.stopBits, os::StopBits::kTwo);
  EXPECT_EQ(port->timeouts.readTotalMultiplierMs, 100u);
  EXPECT_EQ(port->timeouts.writeTotalConstantMs, 100u);
  EXPECT_EQ(port->timeouts.readIntervalMs, ports.preset.readIntervalMs);
  EXPECT_EQ(port->timeouts.readTotalConstantMs, ports.preset.readTotalConstantMs);
  EXPECT_EQ(port->timeouts.writeTotalMultiplierMs, ports.preset.writeTotalMultiplierMs);
  // Pending transfers are aborted before the buffers are emptied; the error state is
  // cleared last.
  EXPECT_EQ(port->purges, (std::vector<uint32_t>{os::kPurgeTxAbort | os::kPurgeRxAbort,
                                                 os::kPurgeTxClear | os::kPurgeRxClear}));
  EXPECT_GE(port->errorClears, 1);

  const DeviceHandle* record = RecordOf(handle);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->linkType, DEVICE_COM);
  EXPECT_EQ(record->packetSize, 64);
  EXPECT_TRUE(os::IsOpen(record->device));
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

TEST_F(SerialOpen, RateIsTheMultiplierTimes9600) {
  // Gives 9600, 48000 and 57600 baud; each round closes the port so that the next can open it
  // again.
  for (int multiplier : {1, 5, 6}) {
    ASSERT_EQ(Open(2, multiplier), 0);
    EXPECT_EQ(platform.serial.PortNumbered(2)->state.baudRate, multiplier * 9600u);
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  }
}

// Time-outs that cannot be set would leave every read without a limit.
TEST_F(SerialOpen, AFailedLineOrTimeoutSettingClosesThePortAgain) {
  // kGetTimeouts is left out because that failure does not stop an open, as the next test shows.
  for (auto fail : {PortsWithFault::Fail::kGetState, PortsWithFault::Fail::kSetState,
                    PortsWithFault::Fail::kSetTimeouts}) {
    SCOPED_TRACE(static_cast<int>(fail));
    ports.fail = fail;
    // Cleared in each round, so the single entry expected below is the close made by this failed
    // open.
    platform.handles.closed.clear();
    handle = nullptr;
    EXPECT_EQ(Open(4), -1);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(platform.handles.closed.size(), 1u);
    // The closed handle no longer leads to a port, so it was the serial port itself that was given
    // back.
    EXPECT_EQ(platform.serial.PortOf(platform.handles.closed[0]), nullptr);
  }
}

TEST_F(SerialOpen, TimeoutsThatCannotBeReadDoNotStopTheOpen) {
  ports.fail = PortsWithFault::Fail::kGetTimeouts;
  ASSERT_EQ(Open(5), 0);
  // Even with no old values to start from, the read limit is still set.
  EXPECT_EQ(platform.serial.PortNumbered(5)->timeouts.readTotalMultiplierMs, 100u);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

TEST_F(SerialOpen, APortThatDoesNotOpenFails) {
  platform.serial.FailAll(true);
  EXPECT_EQ(Open(1), -1);
  EXPECT_EQ(handle, nullptr);
  // No port was opened, so there is no handle to give back and nothing may be closed.
  EXPECT_TRUE(platform.handles.closed.empty());
}

TEST_F(SerialOpen, CloseReleasesExactlyThePortAndItOpensAgain) {
  ASSERT_EQ(Open(1), 0);
  const os::OsHandle port = RecordOf(handle)->device;
  // The refused open must leave the handle variable as it was, because the next line closes the
  // first device through it.
  EXPECT_EQ(Open(1), -1);  // no sharing while it is open
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
  // One entry only: the refused second open closed nothing, and the close released the port once.
  EXPECT_EQ(platform.handles.closed, (std::vector<os::OsHandle>{port}));
  ASSERT_EQ(Open(1), 0);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

}  // namespace
}  // namespace morvex
