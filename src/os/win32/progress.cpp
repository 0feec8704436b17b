// No progress target is recognised on this system yet.
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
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

}  // namespace morvex::os::win32
