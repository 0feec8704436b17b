// A note, kept from one run to the next, of until when the module on a serial line may still
// answer a call that a quit run (a second Ctrl-C) left running: the next run waits that out
// before its first command, which would otherwise take the late answer for its own. One small
// file per line in a folder of the user's own (tool_platform.h finds it).
#pragma once

#include <string>

namespace morvex::cli {

// The note's file name for a line (its device path, links resolved): readable, and unique for
// each path.
std::string LineNoteName(const std::string& line);

// The note's text: the wall-clock time in ms until which the module may answer.
std::string LineNoteText(long long busyUntilMs);

// How long, in ms, the note still asks to wait at `nowMs`: 0 for a time passed or a text that
// is no note; never more than `longestMs`, so a clock set back cannot hold the line for long.
long long LineNoteWaitMs(const std::string& text, long long nowMs, long long longestMs);

// From now on a second Ctrl-C leaves `text` in the file `path` ("" for none) before it ends
// the process.
void SetQuitNote(const std::string& path, const std::string& text);
// For the Ctrl-C handler (no allocation, no locks): the note to leave, false for none.
bool QuitNoteToLeave(const char** path, const char** text);

}  // namespace morvex::cli
