// A line on a terminal that shows a long transfer is still running.
#pragma once

namespace morvex::cli {

using Work = int (*)(void* context);

// Runs work(context) and returns its result. When stderr is a terminal, a line there counts
// the seconds while it runs and ends with the time it took; elsewhere nothing is printed.
int RunWithProgressLine(const char* label, Work work, void* context);

}  // namespace morvex::cli
