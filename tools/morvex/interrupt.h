// Ctrl-C while the module is busy with a call. Abandoning a call does not stop the module: it
// goes on sending its answer or its data, which would meet the next command. So the first
// Ctrl-C lets the current call end (saying so) and the run stops before the next one; a
// second one ends the process at once, with a warning of how long the module may still send.
#pragma once

#include <string>

namespace morvex::cli {

// Before any module traffic.
void PrepareInterrupts();

// Before opening a serial line: from now on a quit leaves a note for the next run on it
// (line_note.h). Returns how long, in ms, a note left by an earlier run still asks to wait.
long long TakeOverLine(const std::string& device);

// Before each call to the module: stops the run (exit 130) when Ctrl-C was pressed during the
// previous one, and names this call and the longest the module may go on sending for it.
// `silentAtFirst`: the module may be silent for seconds before it answers (its own procedures
// wait for a finger), so a quit during the call leaves a line note; a module that streams
// data is heard, and waited for, by the next run's quiet-line wait alone.
void BeforeModuleCall(const char* what, int busySeconds, bool silentAtFirst = false);

// Stops the run (exit 130) when Ctrl-C was pressed.
void StopIfInterrupted();

}  // namespace morvex::cli
