/*
 * Words both Ctrl-C notices before each module call and arms the platform layer with them, then
 * turns a pending interrupt into an orderly exit between calls. BeforeModuleCall looks for an
 * earlier press before it arms the new texts, so a press during one call ends the run before the
 * next.
 */
#include "interrupt.h"

#include <cstdio>
#include <cstdlib>

#include "exit_codes.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr size_t kMessageSize = 256;

}  // namespace

void PrepareInterrupts() {
  CatchInterrupts();
}

void BeforeModuleCall(const char* what, int busySeconds) {
  StopIfInterrupted();
  char first[kMessageSize];
  char second[kMessageSize];
  std::snprintf(first, sizeof first,
                "\nmorvex: interrupted: letting the %s end first (up to %d s); Ctrl-C again to "
                "quit at once\n",
                what, busySeconds);
  std::snprintf(second, sizeof second,
                "\nmorvex: quit during the %s: the module may go on sending for up to %d s; "
                "give it that long before the next command (the next morvex waits only while "
                "bytes arrive)\n",
                what, busySeconds);
  ArmInterrupts(first, second);
}

void StopIfInterrupted() {
  if (!InterruptPending()) return;
  ReportError("interrupted; the module's last call has ended, so the line is free\n");
  // std::exit does not return to main, so its closing FinishJson and flush are done here instead.
  FinishJson(kExitInterrupted);
  std::fflush(stdout);
  std::exit(kExitInterrupted);
}

}  // namespace morvex::cli
