#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>

#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr UINT kSetPositionMessage = WM_USER + 2;  // PBM_SETPOS
constexpr char kProgressClass[] = "MorvexToolProgress";

ShowProgress gShowProgress = nullptr;

LRESULT CALLBACK ProgressWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kSetPositionMessage && gShowProgress != nullptr) {
    gShowProgress(static_cast<int>(wParam));
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// The console shows the system code page, which is 936 wherever the texts are Chinese.
void PrepareTerminal() {}

void StatusTextForTerminal(const char* gbk, char* out, size_t size) {
  if (size == 0) return;
  const size_t length = strnlen(gbk, size - 1);
  std::memcpy(out, gbk, length);
  out[length] = '\0';
}

void PauseMs(int milliseconds) {
  Sleep(static_cast<DWORD>(milliseconds));
}

bool InputIsTerminal() {
  return _isatty(_fileno(stdin)) != 0;
}

bool ErrorIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

// The library sends each position to a window as the progress-bar message; a message-only
// window of the tool's own takes it and hands it to `show`. Sent messages reach a window of
// the calling thread at once, so no message loop is needed.
void* ProgressArgument(ShowProgress show) {
  static HWND window = nullptr;
  gShowProgress = show;
  if (window != nullptr) return window;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = ProgressWindow;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kProgressClass;
  if (RegisterClassA(&windowClass) == 0) return nullptr;
  window = CreateWindowExA(0, kProgressClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, nullptr);
  return window;
}

bool SerialPortExists(int portNumber) {
  char name[16];
  char target[256];
  wsprintfA(name, "COM%d", portNumber);
  return QueryDosDeviceA(name, target, sizeof target) != 0;
}

}  // namespace morvex::cli
