// The trace on Windows: each packet's text in the modal trace dialog.
#include <windows.h>

#include "os/win32/trace_dialog.h"
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

// The text is code page 936 whatever the system's ANSI code page, so it is converted
// explicitly. A GBK byte sequence never gives more UTF-16 units than it has bytes.
constexpr UINT kTraceCodePage = 936;
constexpr size_t kMaxShownBytes = 4095;  // above the longest trace text (64 + 3 * 1024)

class Dialog final : public TraceOutput {
 public:
  void Show(const char* text, size_t length) override {
    if (length > kMaxShownBytes) length = kMaxShownBytes;
    wchar_t wide[kMaxShownBytes + 1];
    int units = 0;
    if (length > 0) {
      units = MultiByteToWideChar(kTraceCodePage, 0, text, static_cast<int>(length), wide,
                                  static_cast<int>(kMaxShownBytes));
    }
    wide[units] = L'\0';
    // A dialog that cannot be created leaves the exchange going on as if the trace were off.
    ShowTraceDialog(wide);
  }
};

}  // namespace

TraceOutput& DialogTrace() {
  static Dialog trace;
  return trace;
}

}  // namespace morvex::os::win32
