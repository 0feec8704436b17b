// No progress target is recognised on this system yet.
#include "os/posix/posix_backends.h"

namespace morvex::os::posix {
namespace {

class NoProgress final : public Progress {
 public:
  void SetPosition(void*, int) override {}
};

}  // namespace

Progress& ProgressTarget() {
  static NoProgress progress;
  return progress;
}

}  // namespace morvex::os::posix
