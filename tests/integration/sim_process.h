// A morvex-sim process for one test: started with the given options, its line's path read
// from its first output line, stopped (and reaped) when the object goes. It also dies with
// the test process, so a crashed test leaves no simulator behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace morvex::test {

class SimProcess {
 public:
  // `errorFile`: where its stderr goes (empty: the test's own).
  explicit SimProcess(const std::vector<std::string>& options = {},
                      const std::string& errorFile = "");
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Empty when the simulator did not start.
  const std::string& path() const { return path_; }
  // SIGTERM, then SIGKILL if it has not ended within a few seconds. Its exit status, or -1.
  int Stop();
  // The same with `signal` first instead of SIGTERM.
  int StopWith(int signal);

 private:
  pid_t pid_ = -1;
  std::string path_;
};

}  // namespace morvex::test
