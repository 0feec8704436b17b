// Waiting for a person at the sensor: a finger placed, a finger lifted, or a finger the
// module itself waits for. Each wait shows what it waits for and how long it still waits,
// and ends after the --timeout seconds even when a library call does not return.
#pragma once

#include "command_table.h"

namespace morvex::cli {

// Asks for a finger until one is on the sensor, then extracts its features into `buffer`.
// The exit code (kExitNoFinger when none came in time).
int CaptureInto(const Session& session, int buffer, const char* prompt);

// Asks for captures until the sensor is empty. The exit code.
int WaitForLift(const Session& session);

// Runs `call` (a command during which the module waits for the finger itself) under the
// finger clock. The call's status.
template <typename Call>
int WhileModuleWaits(const Session& session, const char* prompt, Call call);

void StartClock(const Session& session, const char* prompt);
void StopClock();

template <typename Call>
int WhileModuleWaits(const Session& session, const char* prompt, Call call) {
  StartClock(session, prompt);
  const int status = call();
  StopClock();
  return status;
}

}  // namespace morvex::cli
