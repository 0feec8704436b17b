#include <windows.h>

#include <cstring>

#include "tool_platform.h"

namespace morvex::cli {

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
  char name[16];
  char target[256];
  wsprintfA(name, "COM%d", portNumber);
  return QueryDosDeviceA(name, target, sizeof target) != 0;
}

}  // namespace morvex::cli
