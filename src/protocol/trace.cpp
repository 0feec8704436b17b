#include "protocol/trace.h"

#include <cstdio>
#include <cstring>

#include "os/platform.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

// ",长度=" in code page 936: the first line reads "<label>,长度=<length>\r\n".
constexpr char kLengthCaption[] = ",\xB3\xA4\xB6\xC8=";
constexpr int kLargestTracedBlock = 1024;  // the largest block any link reads
constexpr int kTextCapacity = 64 + 3 * kLargestTracedBlock;

}  // namespace

void TracePacket(const uint8_t* data, int length, const char* label, int direction) {
  const LibrarySettings& settings = Settings();
  const int on = direction == kTraceSend ? settings.sendTrace : settings.receiveTrace;
  if (on == 0) return;

  char text[kTextCapacity];
  int used = std::snprintf(text, sizeof text, "%s%s%d\r\n", label, kLengthCaption, length);
  if (used < 0) return;
  if (used >= kTextCapacity) used = kTextCapacity - 1;
  const int shown = data == nullptr ? 0 : length;
  for (int i = 0; i < shown && used + 3 < kTextCapacity; ++i) {
    used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "%02X ", data[i]);
  }
  os::Current().trace->Show(text, static_cast<size_t>(used));
}

}  // namespace morvex
