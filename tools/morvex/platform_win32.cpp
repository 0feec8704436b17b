#include <windows.h>

#include <io.h>

#include <cstdio>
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

bool InputIsTerminal() {
  return _isatty(_fileno(stdin)) != 0;
}

bool ErrorIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

void* ProgressArgument(ShowProgress) {
  return nullptr;
}

}  // namespace morvex::cli
