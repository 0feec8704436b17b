#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_note.h"
#include "network_port_check.h"
#include "output.h"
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

// Texts are copied in, so the caller's strings need not outlive StartFingerClock. While the clock
// thread runs, it alone changes secondsLeft and graceLeft.
struct FingerClock {
  char prompt[kClockTextSize] = {};
  char giveUp[kClockTextSize] = {};
  char giveUpJson[kClockTextSize] = {};
  int secondsLeft = 0;
  int graceLeft = 0;
  int exitCode = 0;
  bool terminal = false;
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
};
FingerClock gClock;

// The carriage return redraws in place, and the two trailing spaces cover the character left over
// when 10 becomes 9.
void DrawClock() {
  std::fprintf(stderr, "\r%s (%d s left)  ", gClock.prompt, gClock.secondsLeft);
  std::fflush(stderr);
}

DWORD WINAPI RunClock(LPVOID) {
  // The timeout is the tick: StopFingerClock sets the event to cut the wait short, and any result
  // but a timeout ends the thread.
  while (WaitForSingleObject(gClock.stop, kTickMs) == WAIT_TIMEOUT) {
    // With 2 seconds and a grace of 3, ticks 1 and 2 bring secondsLeft to 0, ticks 3 to 5 bring
    // graceLeft to 0, and tick 6 makes it -1 and ends the process.
    if (gClock.secondsLeft > 0) {
      --gClock.secondsLeft;
      if (gClock.terminal) DrawClock();
    } else if (--gClock.graceLeft < 0) {
      std::fprintf(stderr, "%s%s\n", gClock.terminal ? "\n" : "", gClock.giveUp);
      std::fflush(stderr);
      std::fputs(gClock.giveUpJson, stdout);
      std::fflush(stdout);
      ExitProcess(static_cast<UINT>(gClock.exitCode));
    }
  }
  return 0;
}

constexpr UINT kStatusTextCodePage = 936;
constexpr size_t kWideTextSize = 256;

// Goes through UTF-16, the common step between two code pages. A failed conversion leaves an empty
// string, as does a text that needs more than 256 wide characters with its terminator.
void ConvertFrom936(const char* gbk, UINT codePage, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  wchar_t wide[kWideTextSize];
  const int characters = MultiByteToWideChar(kStatusTextCodePage, 0, gbk, -1, wide, kWideTextSize);
  if (characters <= 0) return;
  // For UTF-8 the call fails if a default character is given, so '?' is passed for other code
  // pages only.
  const int bytes = WideCharToMultiByte(codePage, 0, wide, -1, out, static_cast<int>(size),
                                        codePage == CP_UTF8 ? nullptr : "?", nullptr);
  if (bytes <= 0) out[0] = '\0';
}

struct Interrupts {
  char first[kClockTextSize] = {};
  char second[kClockTextSize] = {};
  volatile LONG armed = 0;
  volatile LONG presses = 0;
};
Interrupts gInterrupts;

// What the second press leaves behind for the next run on the line.
void LeaveQuitNote() {
  const char* path = nullptr;
  const char* text = nullptr;
  if (!QuitNoteToLeave(&path, &text)) return;
  HANDLE note =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (note == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(note, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  CloseHandle(note);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const LONG presses = InterlockedIncrement(&gInterrupts.presses);
  if (gInterrupts.armed == 0 || presses > 1) {
    if (gInterrupts.armed != 0) {
      LeaveQuitNote();
      std::fputs(gInterrupts.second, stderr);
    }
    std::fflush(stderr);
    ExitProcess(130);
  }
  std::fputs(gInterrupts.first, stderr);
  std::fflush(stderr);
  return TRUE;
}

}  // namespace

void CatchInterrupts() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void ArmInterrupts(const char* first, const char* second) {
  // Disarmed while the texts change, so the handler does not print a half-copied one; a press in
  // that moment ends the process. The press count is not reset.
  gInterrupts.armed = 0;
  std::snprintf(gInterrupts.first, sizeof gInterrupts.first, "%s", first);
  std::snprintf(gInterrupts.second, sizeof gInterrupts.second, "%s", second);
  gInterrupts.armed = 1;
}

bool InterruptPending() {
  return gInterrupts.presses > 0;
}

// The user's own temporary folder holds the notes.
std::string LineNotePath(const std::string& device) {
  char folder[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return "";
  const std::string path = std::string(folder) + LineNoteName(device);
  return path.size() < MAX_PATH ? path : "";
}

std::string TakeLineNote(const std::string& path) {
  if (path.empty()) return "";
  std::FILE* note = std::fopen(path.c_str(), "rb");
  if (note == nullptr) return "";
  char text[32] = {};
  const size_t got = std::fread(text, 1, sizeof text - 1, note);
  std::fclose(note);
  DeleteFileA(path.c_str());
  return std::string(text, got);
}

long long WallClockMs() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr unsigned long long kTicksTo1970 = 116444736000000000ull;  // 100 ns ticks from 1601
  return static_cast<long long>((ticks - kTicksTo1970) / 10000);
}

long long WaitForQuietLine(const std::string& device, int bitsPerSecond, int quietMs, int longestMs,
                           int busyMs, const char* notice) {
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\%s", device.c_str());
  HANDLE port =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return 0;  // the open proper reports why
  DCB line = {};
  line.DCBlength = sizeof line;
  if (GetCommState(port, &line)) {
    line.BaudRate = static_cast<DWORD>(bitsPerSecond);
    line.ByteSize = 8;
    SetCommState(port, &line);
  }
  // Each read returns what came within quietMs, or nothing after quietMs of silence.
  COMMTIMEOUTS timeouts = {};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(quietMs);
  SetCommTimeouts(port, &timeouts);
  const long long start = MonotonicMs();
  long long lastByte = -1;
  unsigned char chunk[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(port, chunk, sizeof chunk, &got, nullptr)) break;
    const long long now = MonotonicMs();
    if (got == 0 && now - (lastByte < 0 ? start : lastByte) >= quietMs && now - start >= busyMs)
      break;
    if (got > 0) {
      if (lastByte < 0) std::fputs(notice, stderr);
      lastByte = now;
    }
    if (now - start >= longestMs) {
      CloseHandle(port);
      return -1;
    }
  }
  CloseHandle(port);
  return lastByte < 0 ? 0 : lastByte - start;
}

void PrepareTerminal() {}

// The trace is a dialog on Windows.
void RelayTraceForTerminal() {}

// The console's code page (the ANSI one when the output is no console) gets the text.
void StatusTextForTerminal(const char* gbk, char* out, size_t size) {
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) codePage = GetACP();
  ConvertFrom936(gbk, codePage, out, size);
}

void StatusTextToUtf8(const char* gbk, char* out, size_t size) {
  ConvertFrom936(gbk, CP_UTF8, out, size);
}

std::string WhyNotReadable(const std::string& path) {
  struct _stat found {};
  if (_stat(path.c_str(), &found) != 0) return std::strerror(errno);
  if ((found.st_mode & _S_IFDIR) != 0) return std::strerror(EISDIR);
  if (_access(path.c_str(), 4) != 0) return std::strerror(errno);
  return "";
}

// An existing file is judged by itself, a missing one by its folder; nothing is created or opened
// as a test.
std::string WhyNotWritable(const std::string& path) {
  struct _stat found {};
  if (_stat(path.c_str(), &found) == 0) {
    if ((found.st_mode & _S_IFDIR) != 0) return std::strerror(EISDIR);
    if (_access(path.c_str(), 2) != 0) return std::strerror(errno);
    return "";
  }
  if (errno != ENOENT) return std::strerror(errno);
  const size_t slash = path.find_last_of("/\\");
  // The separator stays, so "C:\new.bin" looks at "C:\", the root, and not at "C:", which means
  // the current directory of that drive.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (_stat(folder.c_str(), &found) != 0) return std::strerror(errno);
  if ((found.st_mode & _S_IFDIR) == 0) return std::strerror(ENOTDIR);
  return "";
}

// In text mode Windows would also end input at a 0x1A byte, which binary data can contain.
void SetBinaryMode(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

// Must not be negative: -1 would become INFINITE.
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
  // Set ahead of the early return, so a later call swaps the callback of the one window.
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
  // Returns 0 for an unset variable and the size needed, at least 513, when the value does not fit
  // in 512 bytes; both fall back to COM<n>.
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
  ReportError("--device takes COM%d here; use --port for another port\n", port);
  return false;
}

std::string WhyNotOpenable(const std::string& device) {
  if (IsNetworkPortName(device)) return WhyNetworkPortFails(device, NetworkCheck::kConnection);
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
                      const char* giveUpJson, int exitCode) {
  std::snprintf(gClock.prompt, sizeof gClock.prompt, "%s", prompt);
  std::snprintf(gClock.giveUp, sizeof gClock.giveUp, "%s", giveUp);
  std::snprintf(gClock.giveUpJson, sizeof gClock.giveUpJson, "%s", giveUpJson);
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

// The thread is joined before the event it waits on is closed and before the line is cleared, or
// it could draw the line again. A second call skips the null handles.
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
