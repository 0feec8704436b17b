// Running the morvex tool (or morvex-sim itself) as a person does: a program with arguments
// and an environment, its exit code, stdout and stderr; temporary folders; simulators.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"

namespace morvex::test {

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  long long elapsedMs = 0;
};

struct ToolSetup {
  std::string com1;             // MORVEX_COM1; empty: not set
  std::string locale = "C";     // LC_ALL
  std::string stdoutFile;       // stdout into this file instead of the pipe
  std::string stdinText;        // what stdin holds
  bool stdinTerminal = false;   // stdin is a terminal (stdinText is not used then)
  bool stderrTerminal = false;  // stderr is a terminal (raw: no line-end translation)
};

ToolRun RunProgram(const char* binary, const std::vector<std::string>& arguments,
                   const ToolSetup& setup);

// morvex with COM1 at `line`.
ToolRun Morvex(const std::string& line, const std::vector<std::string>& arguments,
               const char* locale = "C");

// A morvex-sim process; the test fails when it does not start.
std::unique_ptr<SimProcess> StartSim(const std::vector<std::string>& options,
                                     const std::string& errorFile = "");

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// How often `needle` occurs in `text`, and whether `first` comes before `second`.
int Occurrences(const std::string& text, const std::string& needle);
bool Before(const std::string& text, const std::string& first, const std::string& second);

}  // namespace morvex::test
