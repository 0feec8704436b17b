// The POSIX serial backend on a pseudo-terminal whose master side the test plays itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <termios.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "MorvexAPIEx.h"
#include "link/device_handle.h"
#include "os/posix/posix_backends.h"
#include "packets.h"
#include "protocol/exchange.h"
#include "protocol/packet.h"

namespace morvex::os {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kPort = 7;
constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

Bytes AckFrame(uint8_t code, const Bytes& data = {}) {
  return test::AckFrame(0xFFFFFFFF, code, data);
}

class TtyBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    char path[128];
    ASSERT_EQ(ptsname_r(master, path, sizeof path), 0);
    slavePath = path;
    setenv("MORVEX_COM7", path, 1);
  }

  void TearDown() override {
    if (IsOpen(port)) handles.Close(port);
    if (master >= 0) close(master);
    unsetenv("MORVEX_COM7");
  }

  // Reads return at once with what has arrived (or, with `waitMs`, wait that long for it).
  void SetReadWait(uint32_t waitMs) {
    SerialTimeouts timeouts;
    if (waitMs == 0) timeouts.readIntervalMs = kMaxDword;
    timeouts.readTotalConstantMs = waitMs;
    ASSERT_TRUE(ports.SetTimeouts(port, timeouts));
  }

  void FromModule(const Bytes& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the host wrote, as the module sees it: `count` bytes within a few seconds.
  Bytes AtModule(size_t count) {
    Bytes got;
    while (got.size() < count) {
      pollfd wait{master, POLLIN, 0};
      if (poll(&wait, 1, 5000) <= 0) break;
      uint8_t chunk[512];
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

  // One byte as the link reads it; -1 when the read failed, -2 when nothing came.
  int ReadOne() {
    uint8_t byte = 0;
    uint32_t count = 0;
    if (!ports.Read(port, &byte, &count)) return -1;
    return count == 1 ? byte : -2;
  }

  int Exclusive(int fd) {
    int exclusive = -1;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 ? exclusive : -1;
  }

  SerialPorts& ports = posix::TtySerialPorts();
  Handles& handles = posix::FdHandles();
  int master = -1;
  std::string slavePath;
  OsHandle port = kInvalidHandle;
};

TEST_F(TtyBackend, OpensThePathNamedInTheEnvironmentAsARawLine) {
  port = ports.Open(kPort);
  ASSERT_TRUE(IsOpen(port));
  EXPECT_TRUE(ports.ClearError(port));
  SetReadWait(0);
  // Raw: no echo, no translation of CR or LF, every byte value passes.
  FromModule({0x0D, 0x0A, 0x03, 0x7F, 0x00, 0xFF});
  SetReadWait(2000);
  Bytes got;
  for (int i = 0; i < 6; ++i)
    got.push_back(static_cast<uint8_t>(ReadOne()));
  EXPECT_EQ(got, (Bytes{0x0D, 0x0A, 0x03, 0x7F, 0x00, 0xFF}));
  uint32_t count = 0;
  for (uint8_t b : {0x0A, 0x0D, 0x11})
    ASSERT_TRUE(ports.Write(port, b, &count));
  EXPECT_EQ(AtModule(3), (Bytes{0x0A, 0x0D, 0x11}));
}

TEST_F(TtyBackend, AnyMultipleOf9600IsSetWithTwoStopBits) {
  port = ports.Open(kPort);
  ASSERT_TRUE(IsOpen(port));
  for (uint32_t rate : {9600u, 48000u, 57600u, 115200u}) {
    SerialState set{rate, 8, Parity::kNone, StopBits::kTwo};
    ASSERT_TRUE(ports.SetState(port, set)) << rate;
    SerialState got;
    ASSERT_TRUE(ports.GetState(port, &got));
    EXPECT_EQ(got.baudRate, rate);
    EXPECT_EQ(got.dataBits, 8);
    EXPECT_EQ(got.parity, Parity::kNone);
    EXPECT_EQ(got.stopBits, StopBits::kTwo);
  }
  EXPECT_FALSE(ports.SetState(port, SerialState{0, 8, Parity::kNone, StopBits::kTwo}));
}

// A pty shows no queue, yet what was written needs its wire time on the line the far side
// stands for: a drain waits that long (576 bytes at 57600 bit/s, 8N2: 110 ms), and a drain of
// an idle line returns at once. The bytes themselves were in the far side's input at once.
TEST_F(TtyBackend, ADrainOnAPtyLastsTheWireTimeOfWhatWasWritten) {
  using Clock = std::chrono::steady_clock;
  port = ports.Open(kPort);
  ASSERT_TRUE(IsOpen(port));
  SerialState line;
  line.baudRate = 57600;
  line.stopBits = StopBits::kTwo;
  ASSERT_TRUE(ports.SetState(port, line));
  SerialTimeouts timeouts;
  timeouts.writeTotalConstantMs = 100;
  ASSERT_TRUE(ports.SetTimeouts(port, timeouts));

  auto start = Clock::now();
  EXPECT_TRUE(ports.Drain(port));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));

  const Bytes run(576, 0x3C);
  uint32_t count = 0;
  ASSERT_TRUE(ports.WriteBytes(port, run.data(), static_cast<uint32_t>(run.size()), &count));
  ASSERT_EQ(count, run.size());
  start = Clock::now();
  EXPECT_TRUE(ports.Drain(port));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  EXPECT_EQ(AtModule(run.size()), run);
}

TEST_F(TtyBackend, NoSecondOpenWhileOpenEvenForRoot) {
  port = ports.Open(kPort);
  ASSERT_TRUE(IsOpen(port));
  EXPECT_EQ(ports.Open(kPort), kInvalidHandle);
  const int probe = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (probe >= 0) {  // only a privileged process gets past the exclusive mode
    EXPECT_EQ(Exclusive(probe), 1);
  }
  handles.Close(port);
  port = kInvalidHandle;
  if (probe >= 0) {
    EXPECT_EQ(Exclusive(probe), 0);  // released with the handle, not left to bar others
    close(probe);
  }
  port = ports.Open(kPort);
  EXPECT_TRUE(IsOpen(port));
}

TEST_F(TtyBackend, PurgeDropsTheReadAheadWithTheKernelQueue) {
  port = ports.Open(kPort);
  ASSERT_TRUE(IsOpen(port));
  SetReadWait(2000);
  FromModule({0x01, 0x02, 0x03, 0x04, 0x05});
  ASSERT_EQ(ReadOne(), 0x01);  // the other four wait in the read-ahead
  ASSERT_TRUE(ports.Purge(port, kPurgeRxClear));
  SetReadWait(0);
  EXPECT_EQ(ReadOne(), -2);
  FromModule({0x66});
  SetReadWait(2000);
  EXPECT_EQ(ReadOne(), 0x66);
}

TEST_F(TtyBackend, AnAnswerLeftUnreadIsNotTakenForTheNextOne) {
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, 6, 2, 0), 0);
  // Two old answers in one chunk: the first is read, the second lands in the read-ahead.
  Bytes old = AckFrame(0x09);
  const Bytes second = AckFrame(0x0A);
  old.insert(old.end(), second.begin(), second.end());
  FromModule(old);
  uint8_t reply[kBodyBufferSize] = {};
  ASSERT_EQ(ReceivePacket(handle, reply, kReadSizeShort, 5000), 1);
  EXPECT_EQ(reply[3], 0x09);

  uint8_t body[kBodyBufferSize] = {};
  const uint8_t echo = 0x53;
  BuildPacketBody(body, kPidCommand, 1, &echo);
  ASSERT_EQ(SendPacket(handle, 0xFFFFFFFF, body), 1);
  EXPECT_EQ(AtModule(12).size(), 12u);
  FromModule(AckFrame(0x00));
  ASSERT_EQ(ReceivePacket(handle, reply, kReadSizeShort, 5000), 1);
  EXPECT_EQ(reply[3], 0x00);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

TEST_F(TtyBackend, AHangUpFailsAtOnce) {
  port = ports.Open(kPort);
  ASSERT_TRUE(IsOpen(port));
  SetReadWait(60000);  // a read that missed the hang-up would sit here for a minute
  FromModule({0x42});
  ASSERT_EQ(ReadOne(), 0x42);
  close(master);
  master = -1;
  EXPECT_EQ(ReadOne(), -1);
  EXPECT_FALSE(ports.ClearError(port));
  uint32_t count = 0;
  EXPECT_FALSE(ports.Write(port, 0x00, &count));
}

// However the time-outs are set, a read gives what came, nothing once they ran out (the
// port still usable), and a failure once the far side has gone.
TEST_F(TtyBackend, EachKindOfReadWaitTellsNothingFromAHangUp) {
  struct Case {
    const char* what;
    SerialTimeouts timeouts;
    bool waits;  // false: blocks until a byte comes or the line goes
  };
  const Case cases[] = {
      {"at once", {kMaxDword, 0, 0, 0, 0}, true}, {"100 ms per byte", {0, 100, 0, 0, 100}, true},
      {"150 ms", {0, 0, 150, 0, 0}, true},        {"30 s", {0, 100, 29900, 0, 0}, true},
      {"no limit", {0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (master < 0) SetUp();
    port = ports.Open(kPort);
    ASSERT_TRUE(IsOpen(port));
    ASSERT_TRUE(ports.SetTimeouts(port, c.timeouts));
    FromModule({0x3C, 0x3D});
    EXPECT_EQ(ReadOne(), 0x3C);
    EXPECT_EQ(ReadOne(), 0x3D);
    if (c.waits && c.timeouts.readTotalConstantMs < 1000) {
      EXPECT_EQ(ReadOne(), -2);
      EXPECT_TRUE(ports.ClearError(port));
    }
    FromModule({0x3E});
    EXPECT_EQ(ReadOne(), 0x3E);
    close(master);
    master = -1;
    EXPECT_EQ(ReadOne(), -1);
    EXPECT_FALSE(ports.ClearError(port));
    handles.Close(port);
    port = kInvalidHandle;
  }
}

TEST_F(TtyBackend, AHangUpEndsAReadThatIsWaiting) {
  // The tty's own wait (a tenth of a second per byte, as the link sets it) and no limit.
  for (const SerialTimeouts& timeouts : {SerialTimeouts{0, 100, 0, 0, 100}, SerialTimeouts{}}) {
    if (master < 0) SetUp();
    port = ports.Open(kPort);
    ASSERT_TRUE(IsOpen(port));
    ASSERT_TRUE(ports.SetTimeouts(port, timeouts));
    std::thread hangUp([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      close(master);
    });
    int got = ReadOne();
    while (got == -2)  // the tenth of a second ran out first
      got = ReadOne();
    hangUp.join();
    master = -1;
    EXPECT_EQ(got, -1);
    handles.Close(port);
    port = kInvalidHandle;
  }
}

// A write returns once its bytes are queued; the purge before the next send must not throw
// away what the module has not read yet.
TEST_F(TtyBackend, FramesSentBackToBackArriveWhole) {
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, 12, 2, 0), 0);
  constexpr int kPackets = 12;
  constexpr int kPayload = 128;
  Bytes expected;
  for (int packet = 0; packet < kPackets; ++packet) {
    uint8_t payload[kPayload];
    for (int i = 0; i < kPayload; ++i)
      payload[i] = static_cast<uint8_t>(packet * 7 + i);
    uint8_t body[kBodyBufferSize] = {};
    BuildPacketBody(body, kPidData, kPayload, payload);
    ASSERT_EQ(SendPacket(handle, 0xFFFFFFFF, body), 1) << packet;
    uint8_t frame[kFrameBufferSize];
    int frameLength = 0;
    ASSERT_EQ(FramePacket(0xFFFFFFFF, body, BodySize(body), frame, &frameLength), 1);
    expected.insert(expected.end(), frame, frame + frameLength);
  }
  EXPECT_EQ(AtModule(expected.size()), expected);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

// Bytes announced as on their way that never come: a read still ends within its time-out,
// with what did come; the rest comes with later reads.
TEST_F(TtyBackend, ARestAnnouncedButNotSentCostsAReadNoMoreThanItsTimeOut) {
  port = ports.Open(kPort);
  ASSERT_TRUE(IsOpen(port));
  ASSERT_TRUE(ports.SetState(port, SerialState{9600, 8, Parity::kNone, StopBits::kTwo}));
  SetReadWait(100);
  ports.ExpectBytes(port, 300);  // 344 ms on the wire at 9600 bit/s
  FromModule({0x11, 0x22});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadOne(), 0x11);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100 + 50));
  EXPECT_EQ(ReadOne(), 0x22);
  FromModule({0x33});
  EXPECT_EQ(ReadOne(), 0x33);
}

TEST_F(TtyBackend, AFarSideThatStopsReadingFailsTheSendAndTheCommand) {
  using Clock = std::chrono::steady_clock;
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, 12, 2, 0), 0);
  // Frames without reply until the line has no room left; the module reads nothing.
  Bytes frame(kMaxFrameLength, 0x5A);
  int status = 0;
  Clock::duration last{};
  for (int sent = 0; sent < 2000 && status == 0; ++sent) {
    const auto start = Clock::now();
    int dataLength = 0;
    status =
        Kel_SB(handle, 0, frame.data(), static_cast<int>(frame.size()), nullptr, &dataLength, 0);
    last = Clock::now() - start;
  }
  ASSERT_EQ(status, -1);
  // It waited for progress for the write time-out, not less.
  EXPECT_GE(last, std::chrono::milliseconds(95));
  // A command fails as a send at once, not as a missing answer after its 8000 ms.
  const auto start = Clock::now();
  EXPECT_EQ(KelGetEcho(handle, 0xFFFFFFFF), -1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

TEST_F(TtyBackend, AHangUpInMidWriteFailsAtOnce) {
  port = ports.Open(kPort);
  ASSERT_TRUE(IsOpen(port));
  SerialTimeouts timeouts;
  timeouts.writeTotalConstantMs = 1;
  ASSERT_TRUE(ports.SetTimeouts(port, timeouts));
  const Bytes run(4096, 0xA5);
  uint32_t count = run.size();
  for (int i = 0; i < 1000 && count == run.size(); ++i)
    ASSERT_TRUE(ports.WriteBytes(port, run.data(), run.size(), &count));
  ASSERT_LT(count, run.size());  // the line is full

  // Now a write that would wait a minute for room; the far side goes away meanwhile.
  timeouts.writeTotalConstantMs = 60000;
  ASSERT_TRUE(ports.SetTimeouts(port, timeouts));
  std::thread hangUp([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(master);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ports.WriteBytes(port, run.data(), run.size(), &count));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30000));
  hangUp.join();
  master = -1;
  EXPECT_FALSE(ports.ClearError(port));
}

TEST_F(TtyBackend, FdZeroIsNeverHandedOut) {
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  close(STDIN_FILENO);
  port = ports.Open(kPort);
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  ASSERT_TRUE(IsOpen(port));
  EXPECT_NE(port, 0);
  EXPECT_TRUE(ports.ClearError(port));
}

TEST_F(TtyBackend, WhatIsNoTerminalDoesNotOpen) {
  setenv("MORVEX_COM7", "/dev/null", 1);
  EXPECT_EQ(ports.Open(kPort), kInvalidHandle);
  setenv("MORVEX_COM7", "/nonexistent/line", 1);
  EXPECT_EQ(ports.Open(kPort), kInvalidHandle);
}

// A device that is not a line of its own: /dev/ptmx hands out a new pty master at each open,
// whose reads would wait for a far side that nobody holds.
TEST_F(TtyBackend, APtyMasterIsNoSerialPort) {
  setenv("MORVEX_COM7", "/dev/ptmx", 1);
  EXPECT_EQ(ports.Open(kPort), kInvalidHandle);
  MorvexHandle handle = nullptr;
  EXPECT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, 6, 2, 0), -1);
}

// The console and the virtual terminals are ttys but no serial lines: opening one as a port
// would set the machine's console raw at 57600 bit/s.
TEST_F(TtyBackend, TheConsoleAndVirtualTerminalsAreNoSerialPorts) {
  for (const char* path : {"/dev/console", "/dev/tty0", "/dev/tty1", "/dev/tty", "/dev/ptmx"}) {
    SCOPED_TRACE(path);
    setenv("MORVEX_COM7", path, 1);
    EXPECT_EQ(ports.Open(kPort), kInvalidHandle);
  }
}

// A flag that alters data, set from outside while the line is idle, is put back before the
// next command, so an answer holding 0D is read as sent (icrnl would make it 0A).
TEST_F(TtyBackend, ADataAlteringFlagSetFromOutsideIsPutBackBeforeTheNextCommand) {
  MorvexHandle handle = nullptr;
  ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, 6, 2, 0), 0);
  termios line{};
  ASSERT_EQ(tcgetattr(master, &line), 0);
  line.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(master, TCSANOW, &line), 0);
  // The line idles a while, as between a program's commands.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Bytes command = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
  const Bytes answer = AckFrame(0x00, {0x0D});  // its one returned byte is 0D
  auto module = std::async(std::launch::async, [&] {
    const Bytes got = AtModule(command.size());
    FromModule(answer);
    return got;
  });
  unsigned char data[350] = {};
  int length = 0;
  EXPECT_EQ(Kel_SB(handle, 0, command.data(), static_cast<int>(command.size()), data, &length, 1),
            0);
  EXPECT_EQ(module.get(), command);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(data[0], 0x0D);
  EXPECT_EQ(KelCloseDeviceEx(handle), 0);
}

// Settings made from outside that hold bytes back (canonical mode waits for a newline, a
// minimum count for more bytes) cost a read at most its time-out: the wait that ends empty
// puts the line back as the port set it, and the byte comes with the next read.
TEST_F(TtyBackend, LineSettingsChangedFromOutsideArePutBack) {
  struct Case {
    const char* what;
    void (*change)(termios*);
  };
  const Case cases[] = {
      {"canonical", [](termios* t) { t->c_lflag |= ICANON; }},
      {"five bytes at least",
       [](termios* t) {
         t->c_cc[VMIN] = 5;
         t->c_cc[VTIME] = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (master < 0) SetUp();
    port = ports.Open(kPort);
    ASSERT_TRUE(IsOpen(port));
    SetReadWait(200);
    termios line{};
    ASSERT_EQ(tcgetattr(master, &line), 0);
    c.change(&line);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &line), 0);
    FromModule({0x42});
    int got = ReadOne();
    if (got == -2) got = ReadOne();
    EXPECT_EQ(got, 0x42);
    termios now{};
    ASSERT_EQ(tcgetattr(master, &now), 0);
    EXPECT_EQ(now.c_lflag & ICANON, 0u);
    EXPECT_EQ(now.c_cc[VMIN], 1);
    handles.Close(port);
    port = kInvalidHandle;
    close(master);
    master = -1;
  }
}

// The far side of the line sets it to wait for a first byte for ever (VMIN 1, VTIME 0) and
// falls silent: each call still ends by its own limit, the 8000 ms of an ordinary command.
TEST_F(TtyBackend, ALineSetFromOutsideToWaitForEverStillTimesOut) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kCommandLimit = std::chrono::milliseconds(8000);
  // Twice the limit plus the last reads' time-outs, and some room for a busy machine.
  constexpr auto kDocumentedBound = 2 * kCommandLimit + std::chrono::milliseconds(200 + 2000);
  struct Case {
    const char* what;
    int (*call)(MorvexHandle);
  };
  const Case cases[] = {
      {"KelTemplateNum",
       [](MorvexHandle h) {
         int count = 0;
         return KelTemplateNum(h, 0xFFFFFFFF, &count);
       }},
      {"KelUpChar",
       [](MorvexHandle h) {
         uint8_t feature[2048];
         int length = 0;
         return KelUpChar(h, 0xFFFFFFFF, 1, feature, &length);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (master < 0) SetUp();
    MorvexHandle handle = nullptr;
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, kPort, 6, 2, 0), 0);
    termios line{};
    ASSERT_EQ(tcgetattr(master, &line), 0);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(master, TCSANOW, &line), 0);

    const auto start = Clock::now();
    auto status = std::async(std::launch::async, c.call, handle);
    // A call blocked for good is freed by a hang-up, so the test ends either way.
    const bool ended = status.wait_for(kDocumentedBound) == std::future_status::ready;
    if (!ended) {
      close(master);
      master = -1;
    }
    const int result = status.get();
    const auto elapsed = Clock::now() - start;
    EXPECT_TRUE(ended) << "still waiting after "
                       << std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() << " s";
    EXPECT_EQ(result, -2);
    EXPECT_GE(elapsed, kCommandLimit);
    EXPECT_EQ(KelCloseDeviceEx(handle), 0);
    if (master >= 0) close(master);
    master = -1;
  }
}

}  // namespace
}  // namespace morvex::os
