/*
 * Hands out the system's millisecond tick count and sleep; the 32-bit count wraps after about 49.7
 * days.
 */
#include <windows.h>

#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

class Tick final : public Clock {
 public:
  uint32_t TickMs() override { return GetTickCount(); }
  void SleepMs(uint32_t ms) override { Sleep(ms); }
};

}  // namespace

Clock& TickClock() {
  static Tick clock;
  return clock;
}

}  // namespace morvex::os::win32
