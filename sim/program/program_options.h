// morvex-sim's options for people writing tests: the log, the kept state, the library size,
// the finger's delay and how long the module's own procedures wait for it. Numbers read as the
// morvex tool reads them: addresses and passwords in hex ("0x" optional), everything else in
// decimal.
#pragma once

#include <cstdint>
#include <string>

namespace morvex::sim {

// The module's own procedures (automatic enrolment and search, enrol, identify) wait this
// long for a finger before they answer "no finger": well inside the 8000 ms that the host
// waits for their answer, so a late answer never meets the host's next command.
constexpr int64_t kDefaultModuleWaitMs = 5000;
constexpr int64_t kLongestModuleWaitMs = 7000;

struct ProgramOptions {
  std::string logPath;
  std::string statePath;
  int librarySize = 0;  // 0: the module's own
  int64_t fingerDelayMs = 0;
  bool fingerStays = false;
  int64_t moduleWaitMs = kDefaultModuleWaitMs;
  bool followParent = false;  // stop when the process that started morvex-sim ends
};

// Up to eight hex digits, "0x" optional.
bool ParseHexWord(const char* text, uint32_t* value);

// Takes `option` with `value` when it is one of these; *ok tells whether the value was good.
// Flags (--finger-stays, --follow-parent) are the caller's to read.
bool TakeProgramOption(const std::string& option, const char* value, ProgramOptions* options,
                       bool* ok);

extern const char kProgramOptionsUsage[];

// What the value of one of these options must be, for a message; null for another option.
const char* ProgramOptionNeeds(const std::string& option);

}  // namespace morvex::sim
