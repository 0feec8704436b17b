#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr char kStatusTextCharset[] = "GBK";
constexpr char kTransliterate[] = "//TRANSLIT";
constexpr size_t kCharsetNameSize = 64;
constexpr unsigned char kFirstGbkLeadByte = 0x81;
constexpr size_t kPathSize = 64;

// Byte by byte when no converter exists: ASCII passes, the rest becomes '?'.
void CopyAscii(const char* in, char* out, size_t size) {
  size_t used = 0;
  for (; *in != '\0' && used + 1 < size; ++in)
    out[used++] = static_cast<unsigned char>(*in) < 0x80 ? *in : '?';
  out[used] = '\0';
}

}  // namespace

void PrepareTerminal() {
  std::setlocale(LC_CTYPE, "");
}

void StatusTextForTerminal(const char* gbk, char* out, size_t size) {
  if (size == 0) return;
  char target[kCharsetNameSize];
  std::snprintf(target, sizeof target, "%s%s", nl_langinfo(CODESET), kTransliterate);
  iconv_t converter = iconv_open(target, kStatusTextCharset);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    CopyAscii(gbk, out, size);
    return;
  }
  char* in = const_cast<char*>(gbk);
  size_t inLeft = std::strlen(gbk);
  char* next = out;
  size_t outLeft = size - 1;  // room for the zero
  while (inLeft > 0 && outLeft > 0) {
    if (iconv(converter, &in, &inLeft, &next, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;
    // A character the terminal cannot show, or a stray byte: one '?' for it.
    const size_t skip = static_cast<unsigned char>(*in) >= kFirstGbkLeadByte && inLeft >= 2 ? 2 : 1;
    in += skip;
    inLeft -= skip;
    *next++ = '?';
    --outLeft;
  }
  *next = '\0';
  iconv_close(converter);
}

void PauseMs(int milliseconds) {
  timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The library's rule: $MORVEX_COM<n> when set, else /dev/ttyS<n-1>. A tty whose device is not
// there (a UART slot without hardware) fails its open; one in use by another opener is there.
bool SerialPortExists(int portNumber) {
  char variable[kPathSize];
  std::snprintf(variable, sizeof variable, "MORVEX_COM%d", portNumber);
  char path[kPathSize];
  const char* named = std::getenv(variable);
  if (named != nullptr) {
    std::snprintf(path, sizeof path, "%s", named);
  } else {
    std::snprintf(path, sizeof path, "/dev/ttyS%d", portNumber - 1);
  }
  // Non-blocking and without becoming the controlling terminal: nothing waits for carrier.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY;
  close(fd);
  return true;
}

}  // namespace morvex::cli
