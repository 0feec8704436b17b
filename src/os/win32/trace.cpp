#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

// Placeholder until the trace dialog lands: the text is dropped and the exchange goes on.
class NoDialog final : public TraceOutput {
 public:
  void Show(const char*, size_t) override {}
};

}  // namespace

TraceOutput& DialogTrace() {
  static NoDialog trace;
  return trace;
}

}  // namespace morvex::os::win32
