// The standard rates the POSIX serial backend falls back to where termios2 is missing (qemu's
// user mode): each maps to its termios code and back, and any other rate is refused.
#include <gtest/gtest.h>
#include <termios.h>

#include "os/posix/serial_line.h"

namespace morvex::os::posix {
namespace {

TEST(SerialSpeeds, StandardRatesMapToTheirCodesAndBack) {
  const struct {
    uint32_t rate;
    speed_t code;
  } cases[] = {{9600, B9600},     {19200, B19200},   {38400, B38400},
               {57600, B57600},   {115200, B115200}, {230400, B230400},
               {921600, B921600}, {1200, B1200},     {50, B50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(StandardSpeedCode(c.rate), c.code);
    EXPECT_EQ(StandardSpeedRate(c.code), c.rate);
  }
}

TEST(SerialSpeeds, OtherRatesHaveNoCode) {
  // 48000 and 86400 are multiples of 9600 that the library's baud multiplier can ask for.
  for (uint32_t rate : {0u, 48000u, 86400u, 12345u, 4000000000u}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(StandardSpeedCode(rate), 0u);
  }
  EXPECT_EQ(StandardSpeedRate(0), 0u);  // B0: hung up, no rate
}

}  // namespace
}  // namespace morvex::os::posix
