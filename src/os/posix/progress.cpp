// The caller's progress target is a MorvexProgress (public header): a function with a context.
#include "MorvexAPIEx.h"
#include "os/posix/posix_backends.h"

namespace morvex::os::posix {
namespace {

class CallbackProgress final : public Progress {
 public:
  void SetPosition(void* target, int position) override {
    const auto* progress = static_cast<const MorvexProgress*>(target);
    if (progress == nullptr || progress->setPosition == nullptr) return;
    progress->setPosition(progress->context, position);
  }
};

}  // namespace

Progress& ProgressTarget() {
  static CallbackProgress progress;
  return progress;
}

}  // namespace morvex::os::posix
