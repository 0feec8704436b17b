#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "network_port_check.h"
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

constexpr size_t kClockTextSize = 256;
constexpr DWORD kTickMs = 1000;

struct FingerClock {
  char prompt[kClockTextSize] = {};
  char giveUp[kClockTextSize] = {};
  int secondsLeft = 0;
  int graceLeft = 0;
  int exitCode = 0;
  bool terminal = false;
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
};
FingerClock gClock;

void DrawClock() {
  std::fprintf(stderr, "\r%s (%d s left)  ", gClock.prompt, gClock.secondsLeft);
  std::fflush(stderr);
}

DWORD WINAPI RunClock(LPVOID) {
  while (WaitForSingleObject(gClock.stop, kTickMs) == WAIT_TIMEOUT) {
    if (gClock.secondsLeft > 0) {
      --gClock.secondsLeft;
      if (gClock.terminal) DrawClock();
    } else if (--gClock.graceLeft < 0) {
      std::fprintf(stderr, "%s%s\n", gClock.terminal ? "\n" : "", gClock.giveUp);
      std::fflush(stderr);
      ExitProcess(static_cast<UINT>(gClock.exitCode));
    }
  }
  return 0;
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

bool SerialPortExists(int portNumber) {
  if (IsNetworkPortName(SerialDeviceOf(portNumber))) return true;
  char name[16];
  char target[256];
  wsprintfA(name, "COM%d", portNumber);
  return QueryDosDeviceA(name, target, sizeof target) != 0;
}

long long MonotonicMs() {
  return static_cast<long long>(GetTickCount64());
}

bool StderrIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

bool StdinIsTerminal() {
  return _isatty(_fileno(stdin)) != 0;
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

std::string SerialDeviceOf(int port) {
  // The DLL opens a serial server instead when MORVEX_COM<n> names one.
  char variable[32];
  std::snprintf(variable, sizeof variable, "MORVEX_COM%d", port);
  char mapped[512];
  const DWORD length = GetEnvironmentVariableA(variable, mapped, sizeof mapped);
  if (length > 0 && length < sizeof mapped && IsNetworkPortName(mapped)) return mapped;
  char name[16];
  std::snprintf(name, sizeof name, "COM%d", port);
  return name;
}

// Windows names its ports COM<n>; only those can be named directly.
bool UseSerialDevice(int port, const std::string& device) {
  if (device == SerialDeviceOf(port)) return true;
  if (IsNetworkPortName(device)) {
    char variable[32];
    std::snprintf(variable, sizeof variable, "MORVEX_COM%d", port);
    if (SetEnvironmentVariableA(variable, device.c_str())) return true;
  }
  std::fprintf(stderr, "morvex: --device takes COM%d here; use --port for another port\n", port);
  return false;
}

std::string WhyNotOpenable(const std::string& device) {
  if (IsNetworkPortName(device)) return WhyNetworkPortFails(device);
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\%s", device.c_str());
  HANDLE port =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port != INVALID_HANDLE_VALUE) {
    CloseHandle(port);
    return "";
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "busy: another program has it open";
    default:
      return "cannot be opened";
  }
}

void StartFingerClock(const char* prompt, int seconds, int graceSeconds, const char* giveUp,
                      int exitCode) {
  std::snprintf(gClock.prompt, sizeof gClock.prompt, "%s", prompt);
  std::snprintf(gClock.giveUp, sizeof gClock.giveUp, "%s", giveUp);
  gClock.secondsLeft = seconds;
  gClock.graceLeft = graceSeconds;
  gClock.exitCode = exitCode;
  gClock.terminal = StderrIsTerminal();
  if (gClock.terminal) {
    DrawClock();
  } else {
    std::fprintf(stderr, "%s (waiting up to %d s)\n", prompt, seconds);
  }
  gClock.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  gClock.thread = CreateThread(nullptr, 0, RunClock, nullptr, 0, nullptr);
}

void StopFingerClock() {
  if (gClock.thread != nullptr) {
    SetEvent(gClock.stop);
    WaitForSingleObject(gClock.thread, INFINITE);
    CloseHandle(gClock.thread);
    gClock.thread = nullptr;
  }
  if (gClock.stop != nullptr) {
    CloseHandle(gClock.stop);
    gClock.stop = nullptr;
  }
  if (gClock.terminal) std::fprintf(stderr, "\r%*s\r", 79, "");
}

}  // namespace morvex::cli
