#include "parent_watch.h"

#include <unistd.h>

namespace morvex::sim {
namespace {

// Often enough that a test run's end is followed at once, rare enough to cost nothing.
constexpr int64_t kLookEveryNs = 200 * 1000000LL;

}  // namespace

bool ParentWatch::Ended() const {
  return Following() && getppid() != parent_;
}

int64_t ParentWatch::LookAgainNs() const {
  return Following() ? kLookEveryNs : -1;
}

}  // namespace morvex::sim
