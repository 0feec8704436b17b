// The trace on POSIX: no dialog; the text goes to standard error and the exchange goes on.
#include <errno.h>
#include <iconv.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "os/posix/posix_backends.h"

namespace morvex::os::posix {
namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// True when the codeset of a locale name ("zh_CN.UTF-8", "C.utf8", "en_US.UTF-8@euro") is
// UTF-8, compared without case, dashes or underscores.
bool NamesUtf8(const char* locale) {
  const char* codeset = std::strchr(locale, '.');
  if (codeset == nullptr) return false;
  char normal[8];
  size_t used = 0;
  for (const char* c = codeset + 1; *c != '\0' && *c != '@'; ++c) {
    if (*c == '-' || *c == '_') continue;
    if (used == sizeof normal - 1) return false;
    normal[used++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  normal[used] = '\0';
  return std::strcmp(normal, "utf8") == 0;
}

// A library must not call setlocale for its process, so the terminal's encoding is read from
// the locale variables the way setlocale would pick the character type: first non-empty wins.
bool TerminalIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return NamesUtf8(value);
  }
  return false;
}

// Converts in chunks through a fixed buffer. Without a GBK converter in the C library the
// bytes go out unchanged; a byte that is not GBK becomes U+FFFD.
void WriteAsUtf8(const char* text, size_t length) {
  iconv_t converter = iconv_open("UTF-8", "GBK");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    WriteAll(text, length);
    return;
  }
  char* in = const_cast<char*>(text);
  size_t inLeft = length;
  while (inLeft > 0) {
    char out[1024];
    char* outNext = out;
    size_t outLeft = sizeof out;
    const size_t result = iconv(converter, &in, &inLeft, &outNext, &outLeft);
    WriteAll(out, static_cast<size_t>(outNext - out));
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      WriteAll(kReplacementCharacter, sizeof kReplacementCharacter - 1);
      ++in;
      --inLeft;
    }
  }
  iconv_close(converter);
}

class Stderr final : public TraceOutput {
 public:
  void Show(const char* text, size_t length) override {
    if (TerminalIsUtf8()) {
      WriteAsUtf8(text, length);
    } else {
      WriteAll(text, length);
    }
    // A dialog shows one packet at a time; on a terminal each packet ends its own line.
    WriteAll("\n", 1);
  }
};

}  // namespace

TraceOutput& StderrTrace() {
  static Stderr trace;
  return trace;
}

}  // namespace morvex::os::posix
