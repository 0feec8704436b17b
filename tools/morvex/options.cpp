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
constexpr long kLongestTimeoutSeconds = 3600;
constexpr int kHexDigitsOf32Bits = 8;
constexpr long kHighestDeviceIndex = 126;
constexpr long kHighestByte = 0xFF;  // --mode and --option go out as one byte
constexpr char kPasswordFromStdin[] = "-";
constexpr size_t kPasswordLineSize = 32;

// "-" reads the password from the first line of stdin, so it need not appear in the process
// list. The text is wiped before returning.
bool ParsePassword(const char* text, Options* options) {
  char line[kPasswordLineSize] = {};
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

bool ParseTrace(const char* text, Options* options) {
  const bool send = std::strcmp(text, "send") == 0;
  const bool receive = std::strcmp(text, "receive") == 0;
  const bool both = std::strcmp(text, "both") == 0;
  options->traceSend = send || both;
  options->traceReceive = receive || both;
  return send || receive || both;
}

bool ParseLink(const char* text, Options* options) {
  struct Named {
    const char* name;
    int linkType;
  };
  static const Named kLinks[] = {
      {"com", DEVICE_COM}, {"usb", DEVICE_USB}, {"udisk", DEVICE_UDISK}, {"auto", kAutoLink}};
  for (const Named& link : kLinks) {
    if (text != nullptr && std::strcmp(text, link.name) == 0) {
      options->linkType = link.linkType;
      return true;
    }
  }
  return false;
}

bool ParseInt(const char* text, long low, long high, int* out) {
  long number = 0;
  if (!ParseDecimal(text, low, high, &number)) return false;
  *out = static_cast<int>(number);
  return true;
}

enum class Flag { kJson, kYes, kForce, kHelp, kVersion, kAcked };

struct FlagName {
  const char* name;
  const char* shortName;
  Flag flag;
};

constexpr FlagName kFlags[] = {
    {"--json", nullptr, Flag::kJson},    {"--yes", "-y", Flag::kYes},
    {"--force", "-f", Flag::kForce},     {"--help", "-h", Flag::kHelp},
    {"--version", "-V", Flag::kVersion}, {"--acked", nullptr, Flag::kAcked},
};

bool SetFlag(const char* name, Options* options) {
  for (const FlagName& entry : kFlags) {
    const bool named = std::strcmp(name, entry.name) == 0 ||
                       (entry.shortName != nullptr && std::strcmp(name, entry.shortName) == 0);
    if (!named) continue;
    bool* target[] = {&options->json, &options->yes,     &options->force,
                      &options->help, &options->version, &options->acked};
    *target[static_cast<int>(entry.flag)] = true;
    return true;
  }
  return false;
}

const char* const kValueOptions[] = {"--port",     "--device", "--baud",    "--address",
                                     "--password", "--trace",  "--timeout", "--link",
                                     "--index",    "--mode",   "--target",  "--option"};

bool TakesValue(const std::string& name) {
  for (const char* option : kValueOptions)
    if (name == option) return true;
  return false;
}

// One option with its value; false after a message.
bool SetValue(const std::string& name, const char* value, Options* options) {
  bool ok = false;
  if (name == "--password") {
    // The value is a secret: never repeated in a message.
    if (ParsePassword(value, options)) return true;
    std::fprintf(stderr, "morvex: --password needs 1 to 8 hex digits (or - for stdin)\n");
    return false;
  }
  if (name == "--port") {
    ok = ParseInt(value, kLowestPort, kHighestPort, &options->port);
  } else if (name == "--device") {
    ok = *value != '\0';
    options->device = value;
  } else if (name == "--baud") {
    ok = ParseInt(value, kLowestMultiplier, kHighestMultiplier, &options->baudMultiplier);
  } else if (name == "--address") {
    ok = ParseHex32(value, &options->address);
  } else if (name == "--trace") {
    ok = ParseTrace(value, options);
  } else if (name == "--timeout") {
    ok = ParseInt(value, 1, kLongestTimeoutSeconds, &options->timeoutSeconds);
  } else if (name == "--link") {
    ok = ParseLink(value, options);
  } else if (name == "--index") {
    ok = ParseInt(value, 0, kHighestDeviceIndex, &options->deviceIndex);
  } else if (name == "--mode") {
    ok = ParseInt(value, 0, kHighestByte, &options->firmwareMode);
  } else if (name == "--target") {
    ok = ParseHex32(value, &options->target);
    options->hasTarget = ok;
  } else if (name == "--option") {
    ok = ParseInt(value, 0, kHighestByte, &options->firmwareOption);
  }
  if (!ok) std::fprintf(stderr, "morvex: bad value for %s: %s\n", name.c_str(), value);
  return ok;
}

}  // namespace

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
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    char* word = argv[i];
    if (optionsEnded || word[0] != '-' || word[1] == '\0') {
      options->words.push_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    if (SetFlag(word, options)) continue;
    const char* equals = std::strchr(word, '=');
    const std::string name = equals != nullptr
                                 ? std::string(word, static_cast<size_t>(equals - word))
                                 : std::string(word);
    if (!TakesValue(name)) {
      std::fprintf(stderr, "morvex: unknown option %s\n", name.c_str());
      return false;
    }
    const char* value = nullptr;
    if (equals != nullptr) {
      value = equals + 1;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::fprintf(stderr, "morvex: %s needs a value\n", name.c_str());
      return false;
    }
    if (!SetValue(name, value, options)) return false;
  }
  return true;
}

void ForgetPassword(Options* options) {
  volatile unsigned char* wipe = options->password;
  for (int i = 0; i < kPasswordBytes; ++i)
    wipe[i] = 0;
}

}  // namespace morvex::cli
