/*
 * Turns single capture requests into timed waits for a finger to arrive or leave. CaptureInto and
 * WaitForLift start the on-screen clock, poll through PollCaptures with opposite end conditions,
 * and stop the clock before they report anything. The small wrappers below give the templates in
 * the header access to the clock and the time without the platform header. StartClock and
 * StopClock must be paired on every path.
 */
#include "finger_wait.h"

#include <cstdio>
#include <string>

#include "exit_codes.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr int kNoFinger = 0x02;
constexpr int kPollMs = 100;
// A library call still running this long after the wait is over does not return soon (the
// module stopped answering during a capture): the process ends then.
constexpr int kGraceSeconds = 10;
constexpr size_t kMessageSize = 128;

// Polls captures until `done(status)` or the time is up; the last status, or kNoFinger and
// *timedOut when the time ran out.
template <typename Done>
int PollCaptures(const Session& session, Done done, bool* timedOut) {
  // The long long factor keeps a large timeout from overflowing int.
  const long long deadline = MonotonicMs() + TimeoutOf(session) * 1000LL;
  *timedOut = false;
  for (;;) {
    MarkExchange();
    const int status = KelGetImage(session.handle, session.address);
    // The caller's condition comes first, as "no finger" ends one wait and prolongs the other. Any
    // status besides 0 and "no finger" ends both.
    if (done(status)) return status;
    if (status != kNoFinger && status != 0) return status;
    // Checked after a capture, so even a timeout of 0 makes one try. On a timeout the lift wait
    // returns 0, a finger still present, so callers test *timedOut before the status.
    if (MonotonicMs() >= deadline) {
      *timedOut = true;
      return status;
    }
    PauseMs(kPollMs);
  }
}

}  // namespace

int TimeoutOf(const Session& session) {
  return session.options != nullptr ? session.options->timeoutSeconds : kDefaultFingerWaitSeconds;
}

void StartClock(const Session&, const char* prompt, int seconds) {
  char text[kMessageSize];
  // Counts the grace time too: a 30 s wait gives "within 40 s".
  std::snprintf(text, sizeof text, "no answer from the module within %d s",
                seconds + kGraceSeconds);
  const std::string giveUp = std::string("morvex: ") + text;
  std::string json;
  if (JsonWanted()) {
    // The status is null because the module gave none.
    json = "{\"error\":{\"exit\":" + std::to_string(kExitNoFinger) +
           ",\"status\":null,\"text\":" + JsonString(text) + "}}\n";
  }
  std::fflush(stdout);
  StartFingerClock(prompt, seconds, kGraceSeconds, giveUp.c_str(), json.c_str(), kExitNoFinger);
}

void PauseBetweenTries(int milliseconds) {
  if (milliseconds > 0) PauseMs(milliseconds);
}

int ReportNoFinger(long long waitedMs) {
  // Rounds to the nearest second: 7400 ms shows 7, 7600 ms shows 8.
  ReportError("no finger on the sensor within %lld s\n", (waitedMs + 500) / 1000);
  return kExitNoFinger;
}

bool NoFinger(int status) {
  return status == kNoFinger;
}

long long NowMs() {
  return MonotonicMs();
}

void MarkTry() {
  MarkExchange();
}

void StopClock() {
  StopFingerClock();
}

int CaptureInto(const Session& session, int buffer, const char* prompt) {
  bool timedOut = false;
  StartClock(session, prompt, TimeoutOf(session));
  int status = PollCaptures(
      session, [](int got) { return got != kNoFinger; }, &timedOut);
  StopClock();
  if (timedOut) {
    ReportError("no finger on the sensor within %d s\n", TimeoutOf(session));
    return kExitNoFinger;
  }
  if (status != 0) return ReportFailure("capture", status);
  MarkExchange();
  // Works on the image just taken, so it must directly follow the successful capture.
  status = KelGenChar(session.handle, session.address, buffer);
  if (status != 0) return ReportFailure("feature extraction", status);
  std::fprintf(stderr, "capture %d: image taken, features extracted\n", buffer);
  return kExitOk;
}

int WaitForLift(const Session& session) {
  bool timedOut = false;
  StartClock(session, "Lift your finger from the sensor.", TimeoutOf(session));
  const int status = PollCaptures(
      session, [](int got) { return got == kNoFinger; }, &timedOut);
  StopClock();
  if (timedOut) {
    ReportError("the finger was not lifted within %d s\n", TimeoutOf(session));
    return kExitNoFinger;
  }
  // Here status 0 would mean a finger still present; only "no finger" is success.
  if (status != kNoFinger) return ReportFailure("capture", status);
  return kExitOk;
}

}  // namespace morvex::cli
