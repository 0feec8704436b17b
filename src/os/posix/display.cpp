// No drawing backend is built for this system yet.
#include "os/posix/posix_backends.h"

namespace morvex::os::posix {
namespace {

class NoDisplay final : public Display {};

}  // namespace

Display& WindowDisplay() {
  static NoDisplay display;
  return display;
}

}  // namespace morvex::os::posix
