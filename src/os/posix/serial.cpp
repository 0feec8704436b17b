// Serial ports on POSIX ttys, behaving as the Windows COM ports the link was written for:
// exclusive opens, raw 8-bit lines, per-byte reads bounded by the port's time-outs, and a
// completed write that is not lost to the next purge.
//
// Each port is one non-blocking file description of its tty. poll() waits for bytes with the
// time left before each read, so no line setting that someone else makes (VMIN, VTIME,
// canonical mode) can stretch a wait past the port's time-outs.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "os/posix/posix_backends.h"
#include "os/posix/serial_line.h"
#include "os/serial_names.h"

namespace morvex::os::posix {
namespace {

constexpr int kNoFd = -1;
// COM1..COM16, each open at most once: more ports than that are never open together.
constexpr int kMaxOpenPorts = 16;
// One read() takes whatever has arrived, up to this much; bytes are then handed out singly.
constexpr size_t kReadAheadSize = 4096;
constexpr int kWaitForever = -1;
constexpr size_t kNameSize = 32;
constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
// A wait for bytes on their way shorter than this many characters is not worth a sleep.
constexpr int64_t kFewestCharactersToSleep = 2;
// Commands within this long of the last check of the line settings share it.
constexpr int64_t kLineCheckMs = 20;
// Drain polling step when the line's character time is unknown.
constexpr int64_t kDrainStepNs = kNsPerMs;
// Character device majors of the pseudo-terminal slaves.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;
// Character devices that are no serial line: the legacy pty masters; major 5, /dev/tty
// (whichever terminal controls the caller), /dev/console, /dev/ptmx and the like; and the
// virtual terminals of the console, /dev/tty0 to /dev/tty63 (major 4 from minor 64 on are
// the serial ports /dev/ttyS*).
constexpr unsigned kLegacyPtyMasterMajor = 2;
constexpr unsigned kTtyAliasMajor = 5;
constexpr unsigned kTtyMajor = 4;
constexpr unsigned kFirstSerialMinor = 64;

struct OpenPort {
  std::atomic<int> fd{kNoFd};
  bool queuesOutput = true;     // false for a pty: a write is in the far side's input at once
  int64_t lineBusyUntilNs = 0;  // a pty's: when the bytes written have had their wire time
  int64_t characterNs = 0;      // of the rate and framing set last, 0 until one is
  int64_t lineCheckedNs = 0;    // when the line settings were last compared with `line`
  bool hungUp = false;
  SerialTimeouts timeouts;
  TtyLineSettings line;  // as this backend last set them
  size_t awaited = 0;    // bytes on their way, as the reader said (ExpectBytes)
  size_t next = 0;       // read-ahead bytes next..end-1 are not handed out yet
  size_t end = 0;
  uint8_t readAhead[kReadAheadSize];
};

// Each slot belongs to the thread using its fd; slots are claimed and released atomically,
// so opens and reads on different ports may run on different threads.
OpenPort gPorts[kMaxOpenPorts];

OpenPort* Find(OsHandle handle) {
  if (handle < 0 || handle > INT_MAX) return nullptr;
  const int fd = static_cast<int>(handle);
  for (OpenPort& port : gPorts) {
    if (port.fd.load() == fd) return &port;
  }
  return nullptr;
}

OpenPort* Claim(int fd, bool queuesOutput, const TtyLineSettings& line) {
  for (OpenPort& port : gPorts) {
    int expected = kNoFd;
    if (!port.fd.compare_exchange_strong(expected, fd)) continue;
    port.queuesOutput = queuesOutput;
    port.hungUp = false;
    port.timeouts = SerialTimeouts{};
    port.line = line;
    port.next = port.end = port.awaited = 0;
    port.lineBusyUntilNs = 0;
    port.characterNs = 0;
    port.lineCheckedNs = 0;
    return &port;
  }
  return nullptr;
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

int64_t MonotonicMs() {
  return MonotonicNs() / kNsPerMs;
}

// Milliseconds left of a wait, for poll(): -1 for no limit, 0 once it is over.
int Remaining(int64_t deadline) {
  if (deadline < 0) return kWaitForever;
  const int64_t left = deadline - MonotonicMs();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The deadline of a one-byte transfer under Windows time-out rules: multiplier x 1 byte +
// constant; neither set means no limit. -1 for none.
int64_t DeadlineOf(uint32_t multiplierMs, uint32_t constantMs) {
  const int64_t total = static_cast<int64_t>(multiplierMs) + constantMs;
  return total == 0 ? -1 : MonotonicMs() + total;
}

// Windows: an interval of MAXDWORD with no totals returns at once with what has arrived.
bool ReadsReturnAtOnce(const SerialTimeouts& t) {
  return t.readIntervalMs == kMaxDword && t.readTotalMultiplierMs == 0 &&
         t.readTotalConstantMs == 0;
}

int64_t ReadDeadline(const SerialTimeouts& t) {
  if (ReadsReturnAtOnce(t)) return MonotonicMs();
  return DeadlineOf(t.readTotalMultiplierMs, t.readTotalConstantMs);
}

bool HangUp(OpenPort* port) {
  port->hungUp = true;
  return false;
}

// An empty read: the tty's wait ran out, or the line hung up (which also reads as 0).
bool HungUpNow(int fd) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, 0) < 0 || (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Bytes from the far side after a write: it has taken what was written before them (a
// module answers a frame only once the whole frame has crossed), so the line is idle and the
// next purge waits for nothing. Bytes written later keep it busy again.
void Answered(OpenPort* port) {
  if (!port->queuesOutput) port->lineBusyUntilNs = 0;
}

// When more bytes are on their way than have come (ExpectBytes), their wire time is known:
// sleeping through it (less half a character, so that the last byte is not waited for long)
// and taking them with one read costs two system calls where waking for each byte costs two a
// byte. Bounded by the read's deadline.
void AwaitTheRest(OpenPort* port, int64_t deadline) {
  if (port->awaited <= port->end || port->characterNs <= 0) return;
  const int64_t characters = static_cast<int64_t>(port->awaited - port->end);
  int64_t sleepNs = characters * port->characterNs - port->characterNs / 2;
  if (deadline >= 0) {
    const int64_t leftNs = (deadline - MonotonicMs()) * kNsPerMs;
    if (sleepNs > leftNs) sleepNs = leftNs;
  }
  if (sleepNs < kFewestCharactersToSleep * port->characterNs) return;
  const timespec pause{static_cast<time_t>(sleepNs / kNsPerSecond),
                       static_cast<long>(sleepNs % kNsPerSecond)};
  nanosleep(&pause, nullptr);
  const ssize_t more =
      ::read(port->fd.load(), port->readAhead + port->end, sizeof port->readAhead - port->end);
  // A failure here is met by the next read, which sees the line as it is.
  if (more > 0) port->end += static_cast<size_t>(more);
}

// Waits with poll() until bytes have arrived or the deadline, then takes all of them with one
// read(). false when the line is gone: EIO (the far side of a pty closed), an empty read with
// the line hung up, or any other failure. true otherwise, with or without bytes.
bool Fill(OpenPort* port, int64_t deadline) {
  port->next = port->end = 0;
  const int fd = port->fd.load();
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, Remaining(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (wait.revents & POLLNVAL) != 0) return HangUp(port);
    if (ready == 0) {
      // Canonical mode or a minimum count set from outside would hold bytes back from poll():
      // a wait that ends empty puts the line back as this port set it.
      return KeepTtyLine(fd, port->line) || HangUp(port);
    }
    const ssize_t got = ::read(fd, port->readAhead, sizeof port->readAhead);
    if (got > 0) {
      port->end = static_cast<size_t>(got);
      Answered(port);
      AwaitTheRest(port, deadline);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) return HangUp(port);
    if (got == 0 && HungUpNow(fd)) return HangUp(port);
    if (Remaining(deadline) == 0) return true;
  }
}

// How long `bytes` may take to leave: their wire time at the line's rate (a 9600 bit/s line
// needs 160 ms for a 139-byte frame), plus the write time-out for them.
uint64_t LeaveLimitMs(const OpenPort* port, int64_t characterNs, uint64_t bytes) {
  const SerialTimeouts& t = port->timeouts;
  const uint64_t wireMs =
      characterNs > 0 ? (static_cast<uint64_t>(characterNs) * bytes + kNsPerMs - 1) / kNsPerMs : 0;
  return wireMs + static_cast<uint64_t>(t.writeTotalMultiplierMs) * bytes + t.writeTotalConstantMs;
}

// A pty queues nothing on this side and tells nothing of what its far side still holds. When
// that side stands for a line (a virtual module, a bridge to a real port), the bytes written
// need their wire time at the rate set: the line counts as busy until then. Then the far side
// may still hold the line back (a reader whose buffer is full stops it): wait, as long as a
// write may wait, until it takes bytes again.
bool DrainPseudoTerminal(OpenPort* port) {
  int64_t busyNs = port->lineBusyUntilNs - MonotonicNs();
  // An idle line costs nothing: a far side still holding it back is met by the next write.
  if (busyNs <= 0) return true;
  do {
    const timespec pause{static_cast<time_t>(busyNs / kNsPerSecond),
                         static_cast<long>(busyNs % kNsPerSecond)};
    nanosleep(&pause, nullptr);
    busyNs = port->lineBusyUntilNs - MonotonicNs();
  } while (busyNs > 0);
  const SerialTimeouts& t = port->timeouts;
  const int64_t deadline = MonotonicMs() + t.writeTotalMultiplierMs + t.writeTotalConstantMs;
  for (;;) {
    pollfd wait{port->fd.load(), POLLOUT, 0};
    const int ready = ::poll(&wait, 1, Remaining(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (wait.revents & POLLOUT) != 0;
  }
}

// Written bytes keep a pty's line busy for their wire time, after the bytes before them.
void KeepLineBusy(OpenPort* port, uint32_t written) {
  const int64_t characterNs = port->characterNs;
  if (port->queuesOutput || written == 0 || characterNs <= 0) return;
  const int64_t now = MonotonicNs();
  const int64_t from = port->lineBusyUntilNs > now ? port->lineBusyUntilNs : now;
  port->lineBusyUntilNs = from + characterNs * written;
}

// Lets what earlier writes queued leave the line, as a completed write on Windows normally
// has, bounded by the wire time of the bytes still queued and the write time-out. true when
// nothing is left queued.
bool DrainPort(OpenPort* port) {
  if (!port->queuesOutput) return DrainPseudoTerminal(port);
  const int fd = port->fd.load();
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
  if (queued <= 0) return true;
  const int64_t characterNs = TtyCharacterNs(fd);
  const uint64_t limitMs = LeaveLimitMs(port, characterNs, static_cast<uint64_t>(queued));
  if (limitMs == 0) return false;  // no rate and no write time-out: nothing to wait by
  const int64_t deadline = MonotonicMs() + static_cast<int64_t>(limitMs);
  for (;;) {
    const int64_t leftNs = static_cast<int64_t>(Remaining(deadline)) * kNsPerMs;
    if (leftNs == 0) return false;
    int64_t stepNs = characterNs > 0 ? characterNs * queued : kDrainStepNs;
    if (stepNs > leftNs) stepNs = leftNs;
    const timespec pause{static_cast<time_t>(stepNs / kNsPerSecond),
                         static_cast<long>(stepNs % kNsPerSecond)};
    nanosleep(&pause, nullptr);
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
    if (queued <= 0) return true;
  }
}

// A purge comes before every command: the line settings that anyone changed since (a flag
// that alters data, canonical mode) are put back then, not only once a wait has ended empty.
// Commands back to back share one check within kLineCheckMs, which keeps a fast line's cycle
// at four system calls; a change inside that window is met by the wait that ends empty.
bool KeepLineBeforeCommand(OpenPort* port) {
  const int64_t now = MonotonicNs();
  if (port->lineCheckedNs != 0 && now - port->lineCheckedNs < kLineCheckMs * kNsPerMs) return true;
  port->lineCheckedNs = now;
  return KeepTtyLine(port->fd.load(), port->line);
}

// Raw 8-bit line, no modem control lines needed; reads never wait inside read() (the fd is
// non-blocking, poll does the waiting). Rate and framing are set later through SetState.
bool MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 1;  // poll() reports the first byte
  tio.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Fd 0 is never handed out as an open handle.
int MoveOffZero(int fd) {
  if (fd != 0) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  ::close(fd);
  return moved;
}

bool IsPseudoTerminal(int fd) {
  struct stat device {};
  if (fstat(fd, &device) != 0) return false;
  const unsigned deviceMajor = major(device.st_rdev);
  return deviceMajor >= kFirstPtySlaveMajor && deviceMajor <= kLastPtySlaveMajor;
}

// A tty that is a line of its own. A pty master (/dev/ptmx hands out a new one at every open),
// /dev/tty, the console or a virtual terminal is not the device a port name can stand for:
// setting such a device raw at 57600 bit/s would take the machine's console from its user.
bool IsOwnLine(int fd) {
  struct stat device {};
  if (!isatty(fd) || fstat(fd, &device) != 0) return false;
  const unsigned deviceMajor = major(device.st_rdev);
  if (deviceMajor == kLegacyPtyMasterMajor || deviceMajor == kTtyAliasMajor) return false;
  if (deviceMajor == kTtyMajor && minor(device.st_rdev) < kFirstSerialMinor) return false;
  unsigned ptyNumber = 0;
  return ioctl(fd, TIOCGPTN, &ptyNumber) != 0;
}

// Writes what the line takes, waiting at most the one-byte write time-out whenever it takes
// nothing. false on a hang-up or failure, with *count what went out before it.
bool WriteRun(OpenPort* port, const uint8_t* bytes, uint32_t length, uint32_t* count) {
  *count = 0;
  const int fd = port->fd.load();
  const SerialTimeouts& t = port->timeouts;
  int64_t deadline = DeadlineOf(t.writeTotalMultiplierMs, t.writeTotalConstantMs);
  while (*count < length) {
    const ssize_t put = ::write(fd, bytes + *count, length - *count);
    if (put > 0) {
      *count += static_cast<uint32_t>(put);
      deadline = DeadlineOf(t.writeTotalMultiplierMs, t.writeTotalConstantMs);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return HangUp(port);
    pollfd wait{fd, POLLOUT, 0};
    const int ready = ::poll(&wait, 1, Remaining(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return HangUp(port);
    if (ready == 0) return true;
  }
  return true;
}

const char* DevicePath(int portNumber, char* fallback, size_t capacity) {
  char variable[kNameSize];
  if (FormatComVariableName(portNumber, variable, sizeof variable)) {
    const char* set = std::getenv(variable);
    if (set != nullptr && *set != '\0') return set;
  }
  return FormatDefaultComPath(portNumber, fallback, capacity) ? fallback : nullptr;
}

class TtyPorts final : public SerialPorts {
 public:
  OsHandle Open(int portNumber) override {
    char fallback[kNameSize];
    const char* path = DevicePath(portNumber, fallback, sizeof fallback);
    if (path == nullptr) return kInvalidHandle;
    const int fd = MoveOffZero(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0) return kInvalidHandle;
    // No sharing, as on Windows. flock first: it also stops root, whom TIOCEXCL lets through,
    // and failing it leaves the holder's exclusive mode alone.
    if (!IsOwnLine(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return kInvalidHandle;
    }
    TtyLineSettings line;
    if (ioctl(fd, TIOCEXCL) != 0 || !MakeRaw(fd) || !SaveTtyLine(fd, &line) ||
        Claim(fd, !IsPseudoTerminal(fd), line) == nullptr) {
      ioctl(fd, TIOCNXCL);
      ::close(fd);
      return kInvalidHandle;
    }
    return fd;
  }

  bool Purge(OsHandle handle, uint32_t flags) override {
    OpenPort* port = Find(handle);
    if (port == nullptr) return false;
    const bool rx = (flags & kPurgeRxClear) != 0;
    // A write here returns once its bytes are queued, not sent: clearing at once would cut
    // off the tail of the frame just written. Only what the line did not take in time goes.
    // On a pty the far side's unread input is all there is to clear: those bytes were sent.
    const bool tx = (flags & kPurgeTxClear) != 0 && !DrainPort(port) && port->queuesOutput;
    if (!rx && !tx) return true;  // aborts: no transfer is ever pending here
    // The read-ahead is part of the receive buffer: nothing read before a purge survives it.
    if (rx) port->next = port->end = port->awaited = 0;
    const int fd = port->fd.load();
    if (!KeepLineBeforeCommand(port)) return false;
    const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    return tcflush(fd, queue) == 0;
  }

  // Nothing to clear on a tty; fails once the line has hung up, so readers stop at once.
  bool ClearError(OsHandle handle) override {
    const OpenPort* port = Find(handle);
    return port != nullptr && !port->hungUp;
  }

  bool GetState(OsHandle handle, SerialState* state) override {
    const OpenPort* port = Find(handle);
    return port != nullptr && GetTtyLine(port->fd.load(), state);
  }

  bool SetState(OsHandle handle, const SerialState& state) override {
    OpenPort* port = Find(handle);
    if (port == nullptr || !SetTtyLine(port->fd.load(), state) ||
        !SaveTtyLine(port->fd.load(), &port->line))
      return false;
    port->characterNs = TtyCharacterNs(port->fd.load());
    return true;
  }

  // A tty has no time-outs of its own: they are kept here and applied by Read and Write.
  bool GetTimeouts(OsHandle handle, SerialTimeouts* timeouts) override {
    const OpenPort* port = Find(handle);
    if (port == nullptr) return false;
    *timeouts = port->timeouts;
    return true;
  }

  bool SetTimeouts(OsHandle handle, const SerialTimeouts& timeouts) override {
    OpenPort* port = Find(handle);
    if (port == nullptr) return false;
    port->timeouts = timeouts;
    return true;
  }

  bool Read(OsHandle handle, uint8_t* byte, uint32_t* count) override {
    *count = 0;
    OpenPort* port = Find(handle);
    if (port == nullptr || port->hungUp) return false;
    if (port->next == port->end && !Fill(port, ReadDeadline(port->timeouts))) return false;
    if (port->next < port->end) {
      *byte = port->readAhead[port->next++];
      *count = 1;
      if (port->awaited > 0) --port->awaited;
    }
    return true;
  }

  void ExpectBytes(OsHandle handle, uint32_t count) override {
    OpenPort* port = Find(handle);
    if (port != nullptr) port->awaited = count;
  }

  // A write that its time-out ends reports success with nothing written, as on Windows.
  bool Write(OsHandle handle, uint8_t byte, uint32_t* count) override {
    return WriteBytes(handle, &byte, 1, count);
  }

  // As many bytes per write() as the line takes; each stall is limited like a one-byte write.
  bool WriteBytes(OsHandle handle, const uint8_t* bytes, uint32_t length,
                  uint32_t* count) override {
    *count = 0;
    OpenPort* port = Find(handle);
    if (port == nullptr || port->hungUp) return false;
    const bool ok = WriteRun(port, bytes, length, count);
    KeepLineBusy(port, *count);
    return ok;
  }

  bool Drain(OsHandle handle) override {
    OpenPort* port = Find(handle);
    return port != nullptr && !port->hungUp && DrainPort(port);
  }
};

}  // namespace

SerialPorts& TtySerialPorts() {
  static TtyPorts ports;
  return ports;
}

void ReleaseSerialPort(OsHandle handle) {
  OpenPort* port = Find(handle);
  if (port == nullptr) return;
  // The exclusive mode belongs to the tty, not to this fd: left set, it would bar the next
  // opener while anyone else (a pty's master side) keeps the tty alive.
  ioctl(port->fd.load(), TIOCNXCL);
  port->next = port->end = 0;
  port->fd.store(kNoFd);
}

}  // namespace morvex::os::posix
