/*
 * Reads and sets a tty's rate and framing through the kernel's termios2 requests, with no state
 * kept between calls. A change starts from the tty's current settings, so flags outside rate and
 * framing survive it. SaveTtyLine takes an image of the result, and KeepTtyLine later compares the
 * tty with that image. A save therefore has to follow every intended change, or the next
 * KeepTtyLine would undo it.
 */
#include "os/posix/serial_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace morvex::os::posix {
namespace {

constexpr tcflag_t kSizeFlags[] = {CS5, CS6, CS7, CS8};
constexpr uint8_t kFewestDataBits = 5;
constexpr uint8_t kMostDataBits = 8;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int kStartBits = 1;

}  // namespace

bool GetTtyLine(int fd, SerialState* line) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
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
  // The data bit limits also keep the kSizeFlags index used below within 0..3.
  if (line.baudRate == 0 || line.dataBits < kFewestDataBits || line.dataBits > kMostDataBits ||
      line.stopBits == StopBits::kOneAndHalf) {
    return false;
  }
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  // Input and output both at the exact rate given, whether or not it is a standard one.
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  // BOTHER makes the kernel take the output rate from c_ospeed, and its copy shifted by IBSHIFT
  // the input rate from c_ispeed.
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = line.baudRate;
  tio.c_ospeed = line.baudRate;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  tio.c_cflag |= kSizeFlags[line.dataBits - kFewestDataBits];
  if (line.parity != Parity::kNone) tio.c_cflag |= PARENB;
  if (line.parity == Parity::kOdd) tio.c_cflag |= PARODD;
  if (line.stopBits == StopBits::kTwo) tio.c_cflag |= CSTOPB;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

static_assert(sizeof(termios2) <= sizeof(TtyLineSettings::bytes), "room for the settings");

bool SaveTtyLine(int fd, TtyLineSettings* line) {
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  std::memset(line->bytes, 0, sizeof line->bytes);
  std::memcpy(line->bytes, &tio, sizeof tio);
  return true;
}

bool KeepTtyLine(int fd, const TtyLineSettings& line) {
  termios2 now{};
  if (ioctl(fd, TCGETS2, &now) != 0) return false;
  // Equal bytes mean nothing changed, so the usual call costs one read and never touches the line.
  if (std::memcmp(&now, line.bytes, sizeof now) == 0) return true;
  termios2 kept{};
  std::memcpy(&kept, line.bytes, sizeof kept);
  return ioctl(fd, TCSETS2, &kept) == 0;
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
