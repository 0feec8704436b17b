/*
 * Turns packets into readable text and hands it to the platform's trace output. KelEnableTestMsg
 * stores one switch per direction in the shared settings, and TracePacket reads them on each call,
 * so a change takes effect with the next packet.
 */
#include "protocol/trace.h"

#include <cstdio>

#include "MorvexAPIEx.h"
#include "os/platform.h"
#include "protocol/trace_mask.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

// ",长度=" in code page 936 (B3 A4 B6 C8 are the two characters meaning "length").
constexpr char kLengthCaption[] = ",\xB3\xA4\xB6\xC8=";
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kHexEntryLength = 3;  // "XX "
// The first line, the label included, is far shorter than this.
constexpr size_t kFirstLineCapacity = 64;
constexpr size_t kTraceTextCapacity = kFirstLineCapacity + kHexEntryLength * kMaxTracedBytes;

}  // namespace

size_t FormatTraceText(const uint8_t* data, int length, const char* label, char* text,
                       size_t capacity) {
  if (capacity == 0) return 0;
  const int written = std::snprintf(text, capacity, "%s%s%d\r\n", label, kLengthCaption, length);
  if (written < 0) return 0;
  // snprintf returns the length it wanted, not what fitted. With capacity 10 and 20 characters
  // wanted, `used` becomes 9, and no hex entry follows.
  size_t used =
      static_cast<size_t>(written) < capacity ? static_cast<size_t>(written) : capacity - 1;
  const int shown = data == nullptr || length < 0 ? 0 : length;
  // Only whole entries are added: byte 0xA5 becomes "A5 " or is left out.
  for (int i = 0; i < shown && i < kMaxTracedBytes && used + kHexEntryLength <= capacity; ++i) {
    text[used++] = kHexDigits[data[i] >> 4];
    text[used++] = kHexDigits[data[i] & 0x0F];
    text[used++] = ' ';
  }
  // The hex digits overwrite the terminator snprintf left, so the text must be used with this
  // count and not as a C string.
  return used;
}

void TracePacket(const uint8_t* data, int length, const char* label, int direction) {
  const LibrarySettings& settings = Settings();
  const int on = direction == kTraceSend ? settings.sendTrace : settings.receiveTrace;
  if (on == 0) return;

  char text[kTraceTextCapacity];
  const size_t used = FormatTraceText(data, length, label, text, sizeof text);
  // Has to run before Show, which gets this same buffer.
  HideTraceSecret(text, used, length, direction);
  os::Current().trace->Show(text, used);
}

}  // namespace morvex

extern "C" int MORVEX_CALL KelEnableTestMsg(int sendSwitch, int receiveSwitch) {
  morvex::LibrarySettings& settings = morvex::Settings();
  settings.sendTrace = sendSwitch;
  settings.receiveTrace = receiveSwitch;
  return 0;
}
