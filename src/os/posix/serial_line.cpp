#include "os/posix/serial_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace morvex::os::posix {
namespace {

constexpr tcflag_t kSizeFlags[] = {CS5, CS6, CS7, CS8};
constexpr uint8_t kFewestDataBits = 5;
constexpr uint8_t kMostDataBits = 8;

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
  if (line.baudRate == 0 || line.dataBits < kFewestDataBits || line.dataBits > kMostDataBits ||
      line.stopBits == StopBits::kOneAndHalf) {
    return false;
  }
  termios2 tio{};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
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
  return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace morvex::os::posix
