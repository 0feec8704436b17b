/*
 * Builds port names into the caller's buffer through one bounded formatter, after refusing numbers
 * below 1.
 */
#include "os/serial_names.h"

#include <cstdio>

namespace morvex::os {
namespace {

constexpr int kLastPlainComName = 9;

int Format(char* out, size_t capacity, const char* format, int number) {
  if (out == nullptr || capacity == 0) return 0;
  const int written = std::snprintf(out, capacity, format, number);
  // snprintf returns the full length without the terminator, so a length equal to the capacity was
  // cut: "COM9" in 4 bytes gives 0 and leaves "COM".
  return written > 0 && static_cast<size_t>(written) < capacity ? 1 : 0;
}

}  // namespace

int FormatWin32ComName(int portNumber, char* name, size_t capacity) {
  if (portNumber < 1) return 0;
  return Format(name, capacity, portNumber <= kLastPlainComName ? "COM%d" : "\\\\.\\COM%d",
                portNumber);
}

int FormatComVariableName(int portNumber, char* name, size_t capacity) {
  if (portNumber < 1) return 0;
  return Format(name, capacity, "MORVEX_COM%d", portNumber);
}

int FormatDefaultComPath(int portNumber, char* path, size_t capacity) {
  if (portNumber < 1) return 0;
  return Format(path, capacity, "/dev/ttyS%d", portNumber - 1);
}

}  // namespace morvex::os
