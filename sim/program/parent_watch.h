// --follow-parent: morvex-sim stops when the process that started it ends, however it ended
// (a test harness killed with SIGKILL cannot stop its simulators itself). An ended parent
// leaves its children to another process, so a change of the parent is its end.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace morvex::sim {

class ParentWatch {
 public:
  // `parent`: the process to follow, taken as early as possible; 0 follows none.
  explicit ParentWatch(pid_t parent) : parent_(parent) {}

  bool Following() const { return parent_ != 0; }
  // True once the followed process has ended.
  bool Ended() const;
  // How long the serving loop may wait before it looks again (ns); -1: no limit.
  int64_t LookAgainNs() const;

 private:
  pid_t parent_;
};

}  // namespace morvex::sim
