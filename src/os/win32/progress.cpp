// The caller's progress target is its window-framework object for a progress-bar control, or
// the control's window handle itself. The framework is not part of this build: the handle is
// read where the framework's window objects keep it in a build of this width, and trusted only
// when it names a window.
#include <windows.h>

#include <commctrl.h>

#include <cstdint>

#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

// A framework window object starts with its command-target base (virtual table and the base's
// own fields), then the window handle. The common framework releases differ by one
// pointer-sized field in that base, so the handle sits at one of two offsets. The base has
// seven slots before the handle, each a pointer or a 4-byte field followed by a pointer: in a
// 64-bit build every slot takes 8 bytes, so both offsets double.
#ifdef _WIN64
constexpr uintptr_t kWindowHandleOffsets[] = {0x38, 0x40};
#else
constexpr uintptr_t kWindowHandleOffsets[] = {0x1C, 0x20};
#endif

// Reads a handle-sized value from the caller's memory without faulting on a bad pointer.
bool ReadHandleAt(uintptr_t address, HWND* window) {
  SIZE_T read = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), window,
                           sizeof *window, &read) != 0 &&
         read == sizeof *window;
}

bool IsProgressBar(HWND window) {
  char name[64] = {};
  return GetClassNameA(window, name, sizeof name) > 0 && lstrcmpiA(name, PROGRESS_CLASSA) == 0;
}

// The window `target` stands for, or null. Where both layouts find a window (the other
// offset can hold a further window handle), the progress bar wins.
HWND WindowOf(void* target) {
  const auto bare = static_cast<HWND>(target);
  if (IsWindow(bare)) return bare;
  HWND found = nullptr;
  for (uintptr_t offset : kWindowHandleOffsets) {
    HWND window = nullptr;
    if (!ReadHandleAt(reinterpret_cast<uintptr_t>(target) + offset, &window)) continue;
    if (window == nullptr || !IsWindow(window)) continue;
    if (IsProgressBar(window)) return window;
    if (found == nullptr) found = window;
  }
  return found;
}

class WindowProgress final : public Progress {
 public:
  void SetPosition(void* target, int position) override {
    if (target == nullptr) return;
    HWND window = WindowOf(target);
    if (window != nullptr) SendMessageA(window, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
};

}  // namespace

Progress& ProgressTarget() {
  static WindowProgress progress;
  return progress;
}

}  // namespace morvex::os::win32
