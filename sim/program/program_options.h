// morvex-sim's options for people writing tests: the log, the kept state, the library size
// and the finger's delay. Numbers read as the morvex tool reads them: addresses and passwords
// in hex ("0x" optional), everything else in decimal.
#pragma once

#include <cstdint>
#include <string>

namespace morvex::sim {

struct ProgramOptions {
  std::string logPath;
  std::string statePath;
  int librarySize = 0;  // 0: the module's own
  int64_t fingerDelayMs = 0;
  bool fingerStays = false;
};

// Up to eight hex digits, "0x" optional.
bool ParseHexWord(const char* text, uint32_t* value);

// Takes `option` with `value` when it is one of these; *ok tells whether the value was good.
// Flags (--finger-stays) are the caller's to read.
bool TakeProgramOption(const std::string& option, const char* value, ProgramOptions* options,
                       bool* ok);

extern const char kProgramOptionsUsage[];

}  // namespace morvex::sim
