/*
 * Counts milliseconds on CLOCK_MONOTONIC, which setting the wall clock does not move, and sleeps
 * on through signals.
 */
#include <time.h>

#include <cerrno>

#include "os/posix/posix_backends.h"

namespace morvex::os::posix {
namespace {

class Monotonic final : public Clock {
 public:
  uint32_t TickMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
  }

  void SleepMs(uint32_t ms) override {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the unslept time back into `left`, so the loop resumes with
    // the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Clock& MonotonicClock() {
  static Monotonic clock;
  return clock;
}

}  // namespace morvex::os::posix
