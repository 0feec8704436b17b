#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MorvexAPIEx.h"
#include "line_note.h"
#include "network_port_check.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

void CallShow(void* context, int position) {
  // Undoes the cast in ProgressArgument, which stores the function pointer itself as the context.
  // POSIX systems allow a function pointer to pass through void*.
  reinterpret_cast<ShowProgress>(context)(position);
}

constexpr char kStatusTextCharset[] = "GBK";
constexpr char kTransliterate[] = "//TRANSLIT";
constexpr size_t kCharsetNameSize = 64;
constexpr unsigned char kFirstGbkLeadByte = 0x81;
constexpr size_t kClockTextSize = 256;

// Byte by byte when no converter exists: ASCII passes, the rest becomes '?'.
void CopyAscii(const char* in, char* out, size_t size) {
  size_t used = 0;
  // One place is kept for the closing zero, so size must be at least 1. A two-byte character can
  // give two output characters, as each byte is judged alone.
  for (; *in != '\0' && used + 1 < size; ++in)
    out[used++] = static_cast<unsigned char>(*in) < 0x80 ? *in : '?';
  out[used] = '\0';
}

// The finger clock runs in SIGALRM, so everything it shows is prepared beforehand and
// written with write(2) only.
struct FingerClock {
  char prompt[kClockTextSize];
  char giveUp[kClockTextSize];
  char giveUpJson[kClockTextSize];
  // Changed by the signal handler, hence volatile sig_atomic_t. The other fields are set before
  // the timer starts and only read afterwards.
  volatile sig_atomic_t secondsLeft;
  volatile sig_atomic_t graceLeft;
  int exitCode;
  bool terminal;
};
FingerClock gClock;

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    // write may take only part of the text, so the rest is sent in another round. On an error the
    // rest is dropped, which keeps a signal handler from looping on a broken stderr.
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// "\r<prompt> (N s left)  " without snprintf, which is not safe in a signal handler.
void DrawClock() {
  // The prompt has at most 255 characters; the return, both fixed parts and a ten-digit number add
  // 23, so 288 bytes are enough.
  char line[kClockTextSize + 32];
  size_t used = 0;
  line[used++] = '\r';
  for (const char* p = gClock.prompt; *p != '\0'; ++p)
    line[used++] = *p;
  const char before[] = " (";
  for (const char* p = before; *p != '\0'; ++p)
    line[used++] = *p;
  char digits[12];
  int count = 0;
  long left = gClock.secondsLeft;
  // Digits come out lowest first, so 20 is stored as '0', '2' and copied backwards. The do loop
  // runs once even for 0, which prints "0".
  do {
    digits[count++] = static_cast<char>('0' + left % 10);
    left /= 10;
  } while (left > 0);
  while (count > 0)
    line[used++] = digits[--count];
  // The two blanks at the end cover what is left of the previous, longer line when the number
  // shrinks from 10 to 9.
  const char after[] = " s left)  ";
  for (const char* p = after; *p != '\0'; ++p)
    line[used++] = *p;
  WriteAll(line, used);
}

void OnClockTick(int) {
  // The handler can interrupt code that is about to look at errno, and write may change it.
  const int savedErrno = errno;
  if (gClock.secondsLeft > 0) {
    --gClock.secondsLeft;
    // After the visible countdown the grace seconds pass without any output. With 2 seconds and a
    // grace of 1, ticks one and two count down, the third uses the grace and the fourth gives up.
    if (gClock.terminal) DrawClock();
  } else if (--gClock.graceLeft < 0) {
    if (gClock.terminal) WriteAll("\n", 1);
    WriteAll(gClock.giveUp, std::strlen(gClock.giveUp));
    const size_t json = std::strlen(gClock.giveUpJson);
    // _exit, because exit would run cleanup handlers and flush stdio, neither of which is allowed
    // in a signal handler. Output still buffered in stdout is lost. Both branches end with the
    // same code; the test only makes use of write's result.
    if (json > 0 && write(STDOUT_FILENO, gClock.giveUpJson, json) < 0) _exit(gClock.exitCode);
    _exit(gClock.exitCode);
  }
  errno = savedErrno;
}

void SetTicks(long seconds) {
  // A first value of 0 switches the timer off, so SetTicks(0) stops it. Otherwise the first tick
  // comes after the same time as the later ones.
  itimerval timer{};
  timer.it_interval.tv_sec = seconds;
  timer.it_value.tv_sec = seconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// The GBK text in `charset`; what cannot be shown becomes '?'.
void ConvertStatusText(const char* gbk, const char* charset, char* out, size_t size) {
  if (size == 0) return;
  char target[kCharsetNameSize];
  // The suffix asks iconv to replace a character missing in the target by a similar one where it
  // can, before the loop has to fall back on '?'.
  std::snprintf(target, sizeof target, "%s%s", charset, kTransliterate);
  iconv_t converter = iconv_open(target, kStatusTextCharset);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    CopyAscii(gbk, out, size);
    return;
  }
  // The cast only satisfies iconv's signature; iconv moves the pointer and does not write to the
  // text.
  char* in = const_cast<char*>(gbk);
  size_t inLeft = std::strlen(gbk);
  char* next = out;
  size_t outLeft = size - 1;  // room for the zero
  while (inLeft > 0 && outLeft > 0) {
    // iconv advances the pointers and counts itself, so after an error `in` stands at the
    // character that failed and the text before it is already converted.
    if (iconv(converter, &in, &inLeft, &next, &outLeft) != static_cast<size_t>(-1)) break;
    // The output is full: the text ends with the last character that fitted.
    if (errno == E2BIG) break;
    // A character the terminal cannot show, or a stray byte: one '?' for it.
    const size_t skip = static_cast<unsigned char>(*in) >= kFirstGbkLeadByte && inLeft >= 2 ? 2 : 1;
    in += skip;
    inLeft -= skip;
    *next++ = '?';
    --outLeft;
  }
  *next = '\0';
  iconv_close(converter);
}

constexpr size_t kNoteTextSize = 32;

struct Interrupts {
  // first is shown at the first Ctrl-C, second at the next one, just before the process ends.
  char first[kClockTextSize];
  char second[kClockTextSize];
  volatile sig_atomic_t armed;
  volatile sig_atomic_t presses;
};
Interrupts gInterrupts;

// What the second press leaves behind for the next run on the line.
void LeaveQuitNote() {
  const char* path = nullptr;
  const char* text = nullptr;
  if (!QuitNoteToLeave(&path, &text)) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const size_t length = std::strlen(text);
  if (write(fd, text, length) != static_cast<ssize_t>(length)) unlink(path);
  close(fd);
}

void OnInterrupt(int) {
  ++gInterrupts.presses;
  if (gInterrupts.armed == 0 || gInterrupts.presses > 1) {
    if (gInterrupts.armed != 0) {
      LeaveQuitNote();
      WriteAll(gInterrupts.second, std::strlen(gInterrupts.second));
    }
    _exit(130);
  }
  WriteAll(gInterrupts.first, std::strlen(gInterrupts.first));
}

// A folder of this user's alone: the runtime folder, else /tmp/morvex-<uid>, made 0700. A
// folder that another user owns, that others may write, or that is a link is not used.
bool IsPrivateFolder(const std::string& path) {
  struct stat seen {};
  return lstat(path.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) && seen.st_uid == getuid() &&
         (seen.st_mode & 077) == 0;
}

std::string PrivateFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) return runtime;
  const std::string fallback = "/tmp/morvex-" + std::to_string(getuid());
  mkdir(fallback.c_str(), 0700);
  return IsPrivateFolder(fallback) ? fallback : "";
}

speed_t SpeedOf(int bitsPerSecond) {
  // termios takes its own constants, not plain numbers. A rate without a case, such as 28800, is
  // handled as 57600.
  switch (bitsPerSecond) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B57600;
  }
}

}  // namespace

void CatchInterrupts() {
  struct sigaction press {};
  press.sa_handler = OnInterrupt;
  // Lets an interrupted read or write carry on, so that the first Ctrl-C does not make a running
  // exchange fail.
  press.sa_flags = SA_RESTART;
  sigemptyset(&press.sa_mask);
  sigaction(SIGINT, &press, nullptr);
}

void ArmInterrupts(const char* first, const char* second) {
  // Disarmed while the texts are replaced, so the handler does not print a half-written one; a
  // Ctrl-C in between ends the process. The count of presses is not reset, so an earlier press
  // still counts.
  gInterrupts.armed = 0;
  std::snprintf(gInterrupts.first, sizeof gInterrupts.first, "%s", first);
  std::snprintf(gInterrupts.second, sizeof gInterrupts.second, "%s", second);
  gInterrupts.armed = 1;
}

bool InterruptPending() {
  return gInterrupts.presses > 0;
}

std::string LineNotePath(const std::string& device) {
  const std::string folder = PrivateFolder();
  if (folder.empty()) return "";
  char resolved[PATH_MAX];
  const std::string line = realpath(device.c_str(), resolved) != nullptr ? resolved : device;
  const std::string path = folder + "/" + LineNoteName(line);
  return path.size() < PATH_MAX ? path : "";
}

std::string TakeLineNote(const std::string& path) {
  if (path.empty()) return "";
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return "";
  char text[kNoteTextSize] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  unlink(path.c_str());
  return got > 0 ? std::string(text, static_cast<size_t>(got)) : "";
}

long long WallClockMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long long WaitForQuietLine(const std::string& device, int bitsPerSecond, int quietMs, int longestMs,
                           int busyMs, const char* notice) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;  // the open proper reports why
  if (isatty(fd) != 1) {
    close(fd);
    return 0;
  }
  termios line{};
  if (tcgetattr(fd, &line) == 0) {
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&line, SpeedOf(bitsPerSecond));
    cfsetospeed(&line, SpeedOf(bitsPerSecond));
    tcsetattr(fd, TCSANOW, &line);
  }
  const long long start = MonotonicMs();
  long long lastByte = -1;
  unsigned char chunk[4096];
  for (;;) {
    const long long now = MonotonicMs();
    const long long since = lastByte < 0 ? now - start : now - lastByte;
    if (since >= quietMs && now - start >= busyMs) break;
    if (now - start >= longestMs) {
      close(fd);
      return -1;
    }
    pollfd wait{fd, POLLIN, 0};
    const long long left = std::max(quietMs - since, busyMs - (now - start));
    const int ready = poll(&wait, 1, static_cast<int>(std::max(1LL, left)));
    // A line hung up carries nothing more: poll() would report it at once, again and again.
    if (ready > 0 && (wait.revents & POLLIN) == 0 && (wait.revents & (POLLHUP | POLLERR)) != 0)
      break;
    if (ready > 0 && (wait.revents & POLLIN) != 0) {
      if (read(fd, chunk, sizeof chunk) > 0) {
        if (lastByte < 0) WriteAll(notice, std::strlen(notice));
        lastByte = MonotonicMs();
      }
    }
  }
  close(fd);
  return lastByte < 0 ? 0 : lastByte - start;
}

void PrepareTerminal() {
  std::setlocale(LC_CTYPE, "");
  StderrIsTerminal();  // taken now, before a trace relay may stand in for the terminal
}

void StatusTextForTerminal(const char* gbk, char* out, size_t size) {
  ConvertStatusText(gbk, nl_langinfo(CODESET), out, size);
}

void StatusTextToUtf8(const char* gbk, char* out, size_t size) {
  ConvertStatusText(gbk, "UTF-8", out, size);
}

// Only what the directory entry says; the open itself finds the rest.
std::string WhyNotReadable(const std::string& path) {
  struct stat found {};
  if (stat(path.c_str(), &found) != 0) return std::strerror(errno);
  if (S_ISDIR(found.st_mode)) return std::strerror(EISDIR);
  // A file can still change between this check and the real open, so an empty result does not
  // promise that the open succeeds.
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

std::string WhyNotWritable(const std::string& path) {
  struct stat found {};
  if (stat(path.c_str(), &found) == 0) {
    if (S_ISDIR(found.st_mode)) return std::strerror(EISDIR);
    if (access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    return "";
  }
  // errno still comes from the stat above. Only a missing file leads on to the folder check.
  if (errno != ENOENT) return std::strerror(errno);
  // A new file: its folder must be there and take it.
  const size_t slash = path.find_last_of('/');
  // "out.bin" gives ".", "/out.bin" gives "/" and "a/out.bin" gives "a". The root needs its own
  // case, as cutting before the slash would leave an empty name.
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  if (stat(folder.c_str(), &found) != 0) return std::strerror(errno);
  if (!S_ISDIR(found.st_mode)) return std::strerror(ENOTDIR);
  // Creating a file needs both the right to write to the folder and the right to pass through it.
  if (access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return "";
}

// Nothing to do: POSIX streams do not distinguish text from binary.
void SetBinaryMode(std::FILE*) {}

void PauseMs(int milliseconds) {
  // 1500 ms becomes 1 s and 500000000 ns. When a signal cuts the sleep short, nanosleep stores the
  // remaining time in the same variable, so the loop sleeps only for the rest.
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The library's rule, as SerialDeviceOf gives it. A tty whose device is not there (a UART slot
// without hardware) fails its open; one in use by another opener is there.
bool SerialPortExists(int portNumber) {
  const std::string path = SerialDeviceOf(portNumber);
  if (IsNetworkPortName(path)) return true;  // named by the user: listed with its state
  // Non-blocking and without becoming the controlling terminal: nothing waits for carrier.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Busy proves that a device is there. Other errors, a lack of permission included, count as no
  // port.
  if (fd < 0) return errno == EBUSY;
  close(fd);
  return true;
}

long long MonotonicMs() {
  // The monotonic clock does not jump when the system time is set, so differences between two
  // readings are reliable. Its absolute value has no meaning as a time of day.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool StderrIsTerminal() {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal;
}

bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}

void* ProgressArgument(ShowProgress show) {
  // Static, so that the returned pointer stays valid after the call. There is only one such
  // object: a second call redirects the progress of the first.
  static MorvexProgress progress;
  progress.setPosition = CallShow;
  progress.context = reinterpret_cast<void*>(show);
  return &progress;
}

std::string SerialDeviceOf(int port) {
  char variable[32];
  std::snprintf(variable, sizeof variable, "MORVEX_COM%d", port);
  const char* mapped = std::getenv(variable);
  // An empty variable counts as not set. Without a mapping, port 1 is /dev/ttyS0, as the device
  // numbers start at 0.
  if (mapped != nullptr && *mapped != '\0') return mapped;
  char path[32];
  std::snprintf(path, sizeof path, "/dev/ttyS%d", port - 1);
  return path;
}

bool UseSerialDevice(int port, const std::string& device) {
  char variable[32];
  std::snprintf(variable, sizeof variable, "MORVEX_COM%d", port);
  // Sets the variable that SerialDeviceOf reads, for this process and those it starts later. The 1
  // replaces a mapping inherited from the environment.
  if (setenv(variable, device.c_str(), 1) == 0) return true;
  ReportError("cannot use %s: %s\n", device.c_str(), std::strerror(errno));
  return false;
}

std::string WhyNotOpenable(const std::string& device) {
  if (IsNetworkPortName(device)) return WhyNetworkPortFails(device, NetworkCheck::kConnection);
  struct stat found {};
  if (stat(device.c_str(), &found) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    if (errno == EACCES) return "no permission";
    return std::strerror(errno);
  }
  if (S_ISDIR(found.st_mode)) return "a directory, not a serial device";
  if (!S_ISCHR(found.st_mode)) return "not a serial device";
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return "no permission";
    if (errno == EBUSY) return "busy: another program has it open";
    if (errno == ENXIO || errno == ENODEV) return "no device behind it";
    return std::strerror(errno);
  }
  std::string why;
  if (isatty(fd) != 1) {
    why = "not a serial device";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = "busy: another program has it open";
  }
  close(fd);
  return why;
}

void StartFingerClock(const char* prompt, int seconds, int graceSeconds, const char* giveUp,
                      const char* giveUpJson, int exitCode) {
  // All fields are filled before the timer starts, because the handler reads them from the first
  // tick on. giveUp gets its line end here, while giveUpJson is written exactly as passed in.
  std::snprintf(gClock.prompt, sizeof gClock.prompt, "%s", prompt);
  std::snprintf(gClock.giveUp, sizeof gClock.giveUp, "%s\n", giveUp);
  std::snprintf(gClock.giveUpJson, sizeof gClock.giveUpJson, "%s", giveUpJson);
  gClock.secondsLeft = seconds;
  gClock.graceLeft = graceSeconds;
  gClock.exitCode = exitCode;
  gClock.terminal = StderrIsTerminal();
  if (gClock.terminal) {
    DrawClock();
  } else {
    // Without a terminal there is no line to redraw, so the wait is announced once and the ticks
    // count silently.
    std::fprintf(stderr, "%s (waiting up to %d s)\n", prompt, seconds);
  }
  struct sigaction tick {};
  tick.sa_handler = OnClockTick;
  tick.sa_flags = SA_RESTART;
  sigemptyset(&tick.sa_mask);
  // Installed before the timer starts: the default action of SIGALRM would end the process.
  sigaction(SIGALRM, &tick, nullptr);
  SetTicks(1);
}

void StopFingerClock() {
  // The timer is stopped first, or a tick could draw the clock again after the line has been
  // erased. The four bytes return to the line's start and clear it to its end.
  SetTicks(0);
  if (gClock.terminal) WriteAll("\r\033[K", 4);
}

}  // namespace morvex::cli
