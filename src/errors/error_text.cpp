// KelErr2Str: the text of a status code in the system's language.
#include <cstring>

#include "MorvexAPIEx.h"
#include "errors/status_texts.h"
#include "os/platform.h"

namespace morvex {
namespace {

// Only Chinese (PRC) gets the Chinese table; Taiwan, Singapore and the rest read English.
constexpr uint16_t kChinesePrc = 0x0804;

// One per thread: a text handed to one thread is not overwritten by a call on another.
thread_local char textBuffer[kStatusTextBufferSize];

}  // namespace

const char* FindStatusText(const StatusTextTable& table, int code) {
  for (size_t i = 0; i < table.count; ++i) {
    if (table.entries[i].code == code) return table.entries[i].text;
  }
  return table.fallback;
}

}  // namespace morvex

extern "C" char* MORVEX_CALL KelErr2Str(int code) {
  using namespace morvex;
  // Asked on every call: the system language may change while the library is loaded.
  const bool chinese = os::Current().language->SystemDefaultLangId() == kChinesePrc;
  const char* text = FindStatusText(chinese ? kChineseStatusTexts : kEnglishStatusTexts, code);
  // Every text fits; the bound only guards the buffer against a future longer one.
  const size_t length = strnlen(text, kStatusTextBufferSize - 1);
  std::memcpy(textBuffer, text, length);
  textBuffer[length] = '\0';
  return textBuffer;
}
