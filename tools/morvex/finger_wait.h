// Waiting for a person at the sensor: a finger placed, a finger lifted, or a finger the
// module itself waits for. Each wait shows what it waits for and how long it still waits,
// and ends after the --timeout seconds even when a library call does not return.
#pragma once

#include "command_table.h"
#include "exit_codes.h"

namespace morvex::cli {

// Asks for a finger until one is on the sensor, then extracts its features into `buffer`.
// The exit code (kExitNoFinger when none came in time).
int CaptureInto(const Session& session, int buffer, const char* prompt);

// Asks for captures until the sensor is empty. The exit code.
int WaitForLift(const Session& session);

// The longest the module takes to answer a procedure in which it waits for the finger
// itself (the library's time limit for the automatic search).
constexpr int kModuleProcedureSeconds = 8;

// Runs `call` under the finger clock, again while it answers "no finger" and --timeout leaves
// room for another try (each as long as the longest so far), `pauseMs` apart. kExitOk with
// the last status in *status, or kExitNoFinger after saying that no finger came. The clock
// shows `clockSeconds`: the longest the whole wait can take.
template <typename Call>
int UntilFinger(const Session& session, const char* prompt, int clockSeconds, int pauseMs,
                Call call, int* status);

// UntilFinger for a procedure in which the module waits for the finger itself.
template <typename Call>
int WhileModuleWaits(const Session& session, const char* prompt, Call call, int* status);

int TimeoutOf(const Session& session);
void StartClock(const Session& session, const char* prompt, int seconds);
void StopClock();
// The pause between tries, and the message of a wait that saw no finger; kExitNoFinger.
void PauseBetweenTries(int milliseconds);
int ReportNoFinger(long long waitedMs);
bool NoFinger(int status);
long long NowMs();
void MarkTry();

template <typename Call>
int UntilFinger(const Session& session, const char* prompt, int clockSeconds, int pauseMs,
                Call call, int* status) {
  constexpr long long kSlackMs = 500;  // a try may end a little after its predecessor's time
  const long long start = NowMs();
  const long long limit = TimeoutOf(session) * 1000LL;
  long long longest = 0;
  StartClock(session, prompt, clockSeconds);
  for (;;) {
    const long long tryStart = NowMs();
    MarkTry();
    *status = call();
    const long long took = NowMs() - tryStart;
    if (took > longest) longest = took;
    if (!NoFinger(*status) || NowMs() - start + longest + pauseMs > limit + kSlackMs) break;
    PauseBetweenTries(pauseMs);
  }
  StopClock();
  return NoFinger(*status) ? ReportNoFinger(NowMs() - start) : kExitOk;
}

template <typename Call>
int WhileModuleWaits(const Session& session, const char* prompt, Call call, int* status) {
  const int timeout = TimeoutOf(session);
  const int clock = timeout > kModuleProcedureSeconds ? timeout : kModuleProcedureSeconds;
  return UntilFinger(session, prompt, clock, 0, call, status);
}

}  // namespace morvex::cli
