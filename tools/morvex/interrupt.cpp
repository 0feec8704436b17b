#include "interrupt.h"

#include <cstdio>
#include <cstdlib>

#include "exit_codes.h"
#include "line_note.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr size_t kMessageSize = 256;
// No call the tool makes keeps the module busy longer (a paced image at 9600 bit/s).
constexpr long long kLongestNoteMs = 120000;

std::string gNotePath;

}  // namespace

void PrepareInterrupts() {
  CatchInterrupts();
}

long long TakeOverLine(const std::string& device) {
  gNotePath = LineNotePath(device);
  return LineNoteWaitMs(TakeLineNote(gNotePath), WallClockMs(), kLongestNoteMs);
}

void BeforeModuleCall(const char* what, int busySeconds, bool silentAtFirst) {
  StopIfInterrupted();
  char first[kMessageSize];
  char second[kMessageSize];
  std::snprintf(first, sizeof first,
                "\nmorvex: interrupted: letting the %s end first (up to %d s); Ctrl-C again to "
                "quit at once\n",
                what, busySeconds);
  std::snprintf(second, sizeof second,
                "\nmorvex: quit during the %s: the module may go on sending for up to %d s; "
                "the next morvex on this line waits that out\n",
                what, busySeconds);
  // The module may answer until the end of the longest this call can take, whenever the
  // second press comes.
  SetQuitNote(silentAtFirst ? gNotePath : "", LineNoteText(WallClockMs() + busySeconds * 1000LL));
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
