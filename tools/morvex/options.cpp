#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvex::cli {
namespace {

constexpr long kLowestPort = 1;
constexpr long kHighestPort = 16;
constexpr long kLowestMultiplier = 1;
constexpr long kHighestMultiplier = 12;  // 115200 bit/s
constexpr int kHexDigitsOf32Bits = 8;
constexpr long kHighestDeviceIndex = 126;
constexpr char kPasswordFromStdin[] = "-";

// Up to eight hex digits, "0x" optional.
bool ParseHex32(const char* text, unsigned int* value) {
  if (text == nullptr) return false;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  const size_t digits = std::strlen(text);
  if (digits == 0 || digits > kHexDigitsOf32Bits) return false;
  unsigned int parsed = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[i];
    unsigned int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned int>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned int>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned int>(c - 'A' + 10);
    } else {
      return false;
    }
    parsed = parsed << 4 | digit;
  }
  *value = parsed;
  return true;
}

// "-" reads the password from the first line of stdin, so it need not appear in the process
// list. The text is wiped before returning.
bool ParsePassword(const char* text, Options* options) {
  char line[32] = {};
  if (text != nullptr && std::strcmp(text, kPasswordFromStdin) == 0) {
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
    line[std::strcspn(line, "\r\n")] = '\0';
    text = line;
  }
  unsigned int password = 0;
  const bool ok = ParseHex32(text, &password);
  volatile char* wipe = line;
  for (size_t i = 0; i < sizeof line; ++i)
    wipe[i] = 0;
  if (!ok) return false;
  // Byte 0 is the most significant, as the module reads it.
  for (int i = 0; i < kPasswordBytes; ++i)
    options->password[i] = static_cast<unsigned char>(password >> (8 * (kPasswordBytes - 1 - i)));
  options->hasPassword = true;
  return true;
}

bool ParseLink(const char* text, Options* options) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "com") == 0) {
    options->linkType = DEVICE_COM;
  } else if (std::strcmp(text, "usb") == 0) {
    options->linkType = DEVICE_USB;
  } else {
    return false;
  }
  return true;
}

bool ParseTrace(const char* text, Options* options) {
  if (text == nullptr) return false;
  const bool send = std::strcmp(text, "send") == 0;
  const bool receive = std::strcmp(text, "receive") == 0;
  const bool both = std::strcmp(text, "both") == 0;
  options->traceSend = send || both;
  options->traceReceive = receive || both;
  return send || receive || both;
}

}  // namespace

bool ParseDecimal(const char* text, long low, long high, long* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    const char* option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long number = 0;
    bool ok = false;
    if (std::strcmp(option, "--port") == 0) {
      ok = ParseDecimal(value, kLowestPort, kHighestPort, &number);
      options->port = static_cast<int>(number);
    } else if (std::strcmp(option, "--baud") == 0) {
      ok = ParseDecimal(value, kLowestMultiplier, kHighestMultiplier, &number);
      options->baudMultiplier = static_cast<int>(number);
    } else if (std::strcmp(option, "--address") == 0) {
      ok = ParseHex32(value, &options->address);
    } else if (std::strcmp(option, "--password") == 0) {
      // The value is a secret: never repeated in a message.
      if (!ParsePassword(value, options)) {
        std::fprintf(stderr, "morvex: --password needs 1 to 8 hex digits (or - for stdin)\n");
        return false;
      }
      continue;
    } else if (std::strcmp(option, "--trace") == 0) {
      ok = ParseTrace(value, options);
    } else if (std::strcmp(option, "--link") == 0) {
      ok = ParseLink(value, options);
    } else if (std::strcmp(option, "--index") == 0) {
      ok = ParseDecimal(value, 0, kHighestDeviceIndex, &number);
      options->deviceIndex = static_cast<int>(number);
    } else {
      std::fprintf(stderr, "morvex: unknown option %s\n", option);
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "morvex: bad value for %s: %s\n", option, value ? value : "(none)");
      return false;
    }
  }
  options->commandIndex = i;
  return true;
}

void ForgetPassword(Options* options) {
  volatile unsigned char* wipe = options->password;
  for (int i = 0; i < kPasswordBytes; ++i)
    wipe[i] = 0;
}

}  // namespace morvex::cli
