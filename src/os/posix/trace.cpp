#include <unistd.h>

#include "os/posix/posix_backends.h"

namespace morvex::os::posix {
namespace {

// No dialog on POSIX: the text goes to standard error and the exchange goes on.
class Stderr final : public TraceOutput {
 public:
  void Show(const char* text, size_t length) override {
    while (length > 0) {
      const ssize_t n = ::write(STDERR_FILENO, text, length);
      if (n <= 0) return;
      text += n;
      length -= static_cast<size_t>(n);
    }
  }
};

}  // namespace

TraceOutput& StderrTrace() {
  static Stderr trace;
  return trace;
}

}  // namespace morvex::os::posix
