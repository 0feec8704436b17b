// No drawing backend is built for this system yet.
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

class NoDisplay final : public Display {};

}  // namespace

Display& WindowDisplay() {
  static NoDisplay display;
  return display;
}

}  // namespace morvex::os::win32
