#include "os/posix/serial_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace morvex::os::posix {
namespace {

constexpr tcflag_t kSizeFlags[] = {CS5, CS6, CS7, CS8};
constexpr uint8_t kFewestDataBits = 5;
constexpr uint8_t kMostDataBits = 8;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int kStartBits = 1;

// The standard rates and their codes, for ttys reached without termios2.
struct StandardSpeed {
  uint32_t rate;
  tcflag_t code;
};
constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},        {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},        {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},      {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},  {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}};

// The flags and control characters, which termios and termios2 share.
template <typename From, typename To>
void CopyFlags(const From& from, To* to) {
  to->c_iflag = from.c_iflag;
  to->c_oflag = from.c_oflag;
  to->c_cflag = from.c_cflag;
  to->c_lflag = from.c_lflag;
  to->c_line = from.c_line;
  static_assert(sizeof from.c_cc == sizeof to->c_cc, "the same control characters");
  std::memcpy(to->c_cc, from.c_cc, sizeof to->c_cc);
}

// termios2 where the system has it. An emulator without it (qemu's user mode answers ENOSYS;
// a kernel never does) gets the plain termios calls, which know the standard rates only.
bool ReadTty(int fd, termios2* tio) {
  if (ioctl(fd, TCGETS2, tio) == 0) return true;
  if (errno != ENOSYS) return false;
  termios plain{};
  if (ioctl(fd, TCGETS, &plain) != 0) return false;
  *tio = termios2{};
  CopyFlags(plain, tio);
  tio->c_ospeed = StandardSpeedRate(plain.c_cflag & CBAUD);
  tio->c_ispeed = tio->c_ospeed;
  return true;
}

bool WriteTty(int fd, const termios2& tio) {
  if (ioctl(fd, TCSETS2, &tio) == 0) return true;
  if (errno != ENOSYS) return false;
  termios plain{};
  CopyFlags(tio, &plain);
  if ((tio.c_cflag & CBAUD) == BOTHER) {
    const unsigned code = StandardSpeedCode(tio.c_ospeed);
    if (code == 0) return false;
    plain.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    plain.c_cflag |= code;
  }
  return ioctl(fd, TCSETS, &plain) == 0;
}

}  // namespace

unsigned StandardSpeedCode(uint32_t rate) {
  for (const StandardSpeed& speed : kStandardSpeeds) {
    if (speed.rate == rate) return speed.code;
  }
  return 0;
}

uint32_t StandardSpeedRate(unsigned code) {
  for (const StandardSpeed& speed : kStandardSpeeds) {
    if (speed.code == code) return speed.rate;
  }
  return 0;
}

bool GetTtyLine(int fd, SerialState* line) {
  termios2 tio{};
  if (!ReadTty(fd, &tio)) return false;
  line->baudRate = tio.c_ospeed;
  line->dataBits = kFewestDataBits;
  for (uint8_t i = 0; i < 4; ++i) {
    if ((tio.c_cflag & CSIZE) == kSizeFlags[i]) line->dataBits = kFewestDataBits + i;
  }
  if ((tio.c_cflag & PARENB) == 0) {
    line->parity = Parity::kNone;
  } else {
    line->parity = (tio.c_cflag & PARODD) != 0 ? Parity::kOdd : Parity::kEven;
  }
  line->stopBits = (tio.c_cflag & CSTOPB) != 0 ? StopBits::kTwo : StopBits::kOne;
  return true;
}

bool SetTtyLine(int fd, const SerialState& line) {
  if (line.baudRate == 0 || line.dataBits < kFewestDataBits || line.dataBits > kMostDataBits ||
      line.stopBits == StopBits::kOneAndHalf) {
    return false;
  }
  termios2 tio{};
  if (!ReadTty(fd, &tio)) return false;
  // Input and output both at the exact rate given, whether or not it is a standard one.
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = line.baudRate;
  tio.c_ospeed = line.baudRate;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  tio.c_cflag |= kSizeFlags[line.dataBits - kFewestDataBits];
  if (line.parity != Parity::kNone) tio.c_cflag |= PARENB;
  if (line.parity == Parity::kOdd) tio.c_cflag |= PARODD;
  if (line.stopBits == StopBits::kTwo) tio.c_cflag |= CSTOPB;
  return WriteTty(fd, tio);
}

static_assert(sizeof(termios2) <= sizeof(TtyLineSettings::bytes), "room for the settings");

bool SaveTtyLine(int fd, TtyLineSettings* line) {
  termios2 tio{};
  if (!ReadTty(fd, &tio)) return false;
  std::memset(line->bytes, 0, sizeof line->bytes);
  std::memcpy(line->bytes, &tio, sizeof tio);
  return true;
}

bool KeepTtyLine(int fd, const TtyLineSettings& line) {
  termios2 now{};
  if (!ReadTty(fd, &now)) return false;
  if (std::memcmp(&now, line.bytes, sizeof now) == 0) return true;
  termios2 kept{};
  std::memcpy(&kept, line.bytes, sizeof kept);
  return WriteTty(fd, kept);
}

int64_t TtyCharacterNs(int fd) {
  SerialState line;
  if (!GetTtyLine(fd, &line) || line.baudRate == 0) return 0;
  const int bits = kStartBits + line.dataBits + (line.parity == Parity::kNone ? 0 : 1) +
                   (line.stopBits == StopBits::kTwo ? 2 : 1);
  // Eight data bits, no parity and one stop bit make 10 bits: 10 x 1000000000 / 9600 = 1041666 ns,
  // rounded down.
  return bits * kNsPerSecond / line.baudRate;
}

}  // namespace morvex::os::posix
