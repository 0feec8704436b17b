#include "options.h"

#include <cerrno>
#include <cstdarg>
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
constexpr size_t kMessageSize = 512;

// One line on stderr, kept for a JSON answer.
bool Refuse(Options* options, const char* format, ...) {
  // Text beyond 511 characters is cut. The result is false in every case, so a caller can report
  // and fail in a single return statement.
  char text[kMessageSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "morvex: %s\n", text);
  options->error = text;
  return false;
}
// Enough for "0x", eight digits, a line end and the closing zero. A longer run of characters
// arrives cut to 31, which ParseHex32 still refuses as too many digits.
constexpr size_t kPasswordLineSize = 32;

// "-" reads the password from the first line of stdin, so it need not appear in the process
// list. The text is wiped before returning.
bool ParsePassword(const char* text, Options* options) {
  char line[kPasswordLineSize] = {};
  if (text != nullptr && std::strcmp(text, kPasswordFromStdin) == 0) {
    // End of input before any character counts as a bad password. The line end that fgets keeps is
    // cut off below, since ParseHex32 accepts nothing after the digits.
    if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
    line[std::strcspn(line, "\r\n")] = '\0';
    text = line;
    options->passwordFromStdin = true;
  }
  // "12345678" ends up as the bytes 12 34 56 78. Shorter input is filled with zeros in front: "1F"
  // gives 00 00 00 1F.
  unsigned int password = 0;
  const bool ok = ParseHex32(text, &password);
  // Volatile, because the compiler could otherwise drop writes to a buffer that is not read again.
  // The wipe stands before the check of ok, so a refused password is cleared from the buffer too.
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

// Both switches are assigned each time, so a later "--trace send" also turns off the receiving
// side that an earlier "both" had turned on. An unknown word clears both and returns false.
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
  // Names must match exactly, in lower case. Without a match linkType keeps its earlier value.
  for (const Named& link : kLinks) {
    if (text != nullptr && std::strcmp(text, link.name) == 0) {
      options->linkType = link.linkType;
      return true;
    }
  }
  return false;
}

// The limits passed in must fit an int, as the cast does not check. On failure *out is left as it
// was.
bool ParseInt(const char* text, long low, long high, int* out) {
  long number = 0;
  if (!ParseDecimal(text, low, high, &number)) return false;
  *out = static_cast<int>(number);
  return true;
}

// The values serve as indexes into the array in FlagTarget, so a new flag must be added at the
// same position in both, and to kFlags with its spelling.
enum class Flag { kJson, kYes, kForce, kHelp, kVersion, kAcked };

struct FlagName {
  // shortName is null for a flag with a long form only; FlagNamed tests for that before comparing,
  // because a std::string must not be compared with a null pointer.
  const char* name;
  const char* shortName;
  Flag flag;
};

constexpr FlagName kFlags[] = {
    {"--json", nullptr, Flag::kJson},    {"--yes", "-y", Flag::kYes},
    {"--force", "-f", Flag::kForce},     {"--help", "-h", Flag::kHelp},
    {"--version", "-V", Flag::kVersion}, {"--acked", nullptr, Flag::kAcked},
};

bool* FlagTarget(Flag flag, Options* options) {
  // Same order as the enum Flag: kForce is 2 and selects the third entry, options->force.
  bool* target[] = {&options->json, &options->yes,     &options->force,
                    &options->help, &options->version, &options->acked};
  return target[static_cast<int>(flag)];
}

const FlagName* FlagNamed(const std::string& name) {
  for (const FlagName& entry : kFlags)
    if (name == entry.name || (entry.shortName != nullptr && name == entry.shortName))
      return &entry;
  return nullptr;
}

// --flag=yes/no (true/false, on/off, 1/0).
bool ParseSwitch(const char* text, bool* value) {
  // The return value says whether the word was understood, not what it means; *value carries the
  // meaning and stays unchanged for an unknown word.
  static const char* const kOn[] = {"yes", "true", "on", "1"};
  static const char* const kOff[] = {"no", "false", "off", "0"};
  for (const char* word : kOn)
    if (std::strcmp(text, word) == 0) return *value = true;
  // The assignment itself yields false, so it is negated to report that "no" was a valid word.
  for (const char* word : kOff)
    if (std::strcmp(text, word) == 0) return !(*value = false);
  return false;
}

// -fy: each letter a short flag. False (after a message) when a letter is none.
bool SetShortFlags(const char* word, Options* options) {
  // Starts behind the dash. In "-fz" the f is already set when z is refused, which does no harm to
  // a caller that stops at the first false.
  for (const char* letter = word + 1; *letter != '\0'; ++letter) {
    const char name[] = {'-', *letter, '\0'};
    const FlagName* flag = FlagNamed(name);
    if (flag == nullptr) return Refuse(options, "unknown option -%c in %s", *letter, word);
    *FlagTarget(flag->flag, options) = true;
  }
  return true;
}

struct ValueOption {
  // The table only decides which names take a value and how a bad one is explained. SetValue has
  // its own branch for each name, and without one a new entry would be refused whatever its value.
  const char* name;
  const char* needs;  // for the message about a bad value
};

constexpr ValueOption kValueOptions[] = {
    {"--port", "a port number from 1 to 16"},
    {"--device", "a device path, tcp://HOST:PORT or rfc2217://HOST:PORT"},
    {"--baud", "a multiple of 9600 from 1 to 12"},
    {"--address", "1 to 8 hex digits"},
    {"--password", "1 to 8 hex digits, or - for stdin"},
    {"--trace", "send, receive or both"},
    {"--timeout", "seconds from 1 to 3600"},
    {"--link", "com, usb, udisk or auto"},
    {"--index", "a number from 0 to 126"},
    {"--mode", "a number from 0 to 255"},
    {"--target", "1 to 8 hex digits"},
    {"--option", "a number from 0 to 255"},
};

const ValueOption* ValueOptionNamed(const std::string& name) {
  for (const ValueOption& option : kValueOptions)
    if (name == option.name) return &option;
  return nullptr;
}

// One option with its value; false after a message.
bool SetValue(const ValueOption& option, const char* value, Options* options) {
  // Copied into a std::string so that the comparisons below compare text, not pointers.
  const std::string name = option.name;
  bool ok = false;
  if (name == "--password") {
    // The value is a secret: never repeated in a message.
    if (ParsePassword(value, options)) return true;
    return Refuse(options, "bad value for --password: it needs %s", option.needs);
  }
  if (name == "--port") {
    ok = ParseInt(value, kLowestPort, kHighestPort, &options->port);
  } else if (name == "--device") {
    // An empty path is refused here because an empty device means elsewhere that the port's own
    // device is used.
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
    // Records that a target was given at all, since 0 is itself a valid value and also the
    // default.
    options->hasTarget = ok;
  } else if (name == "--option") {
    ok = ParseInt(value, 0, kHighestByte, &options->firmwareOption);
  }
  if (ok) return true;
  return Refuse(options, "bad value for %s: '%s' (%s)", option.name, value, option.needs);
}

// A word that starts with '-' but is a negative number: an argument (refused there).
bool IsNegativeNumber(const char* word) {
  // A digit must follow the dash, so "-1" is an argument while "-f" and "--port" remain options.
  // No short flag may therefore be a digit.
  return word[0] == '-' && word[1] >= '0' && word[1] <= '9';
}

// One word that starts with "-"; *i moves past a value taken from the next word.
bool TakeOption(int argc, char** argv, int* i, Options* options) {
  const char* word = argv[*i];
  // The first '=' splits the word, so a value may contain further ones: "--device=a=b" gives the
  // name "--device" and the value "a=b".
  const char* equals = std::strchr(word, '=');
  const std::string name =
      equals != nullptr ? std::string(word, static_cast<size_t>(equals - word)) : std::string(word);
  // Flags are looked up before value options. A flag takes a value only after '=', so in "--json
  // info" the word "info" stays an argument.
  if (const FlagName* flag = FlagNamed(name)) {
    if (equals == nullptr) return *FlagTarget(flag->flag, options) = true;
    if (ParseSwitch(equals + 1, FlagTarget(flag->flag, options))) return true;
    return Refuse(options, "bad value for %s: '%s' (yes or no)", name.c_str(), equals + 1);
  }
  // Reached only when the whole word is not a flag, so "-f" was handled above and "-fy" is split
  // here. With an '=' it is not treated as a bundle: "-fy=yes" falls through and is unknown.
  if (word[1] != '-' && equals == nullptr) return SetShortFlags(word, options);
  const ValueOption* option = ValueOptionNamed(name);
  // Only the name is shown, not the text after '='.
  if (option == nullptr) return Refuse(options, "unknown option %s", name.c_str());
  const char* value = nullptr;
  if (equals != nullptr) {
    value = equals + 1;
  } else if (*i + 1 < argc) {
    // The next word is taken whatever it looks like, which lets "--password -" work. Moving *i
    // makes the loop in ParseOptions skip that word.
    value = argv[++*i];
  } else {
    return Refuse(options, "%s needs a value: %s", option->name, option->needs);
  }
  return SetValue(*option, value, options);
}

}  // namespace

bool ParseHex32(const char* text, unsigned int* value) {
  if (text == nullptr) return false;
  // For a lone "0" the second character is the closing zero, so nothing is skipped and the digit
  // counts. "0x" alone leaves no digits and is refused.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  const size_t digits = std::strlen(text);
  // Eight digits of four bits each fill 32 bits exactly, so the shifts below cannot lose a digit.
  // Leading zeros count towards the limit.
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
    // Each digit moves the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
    parsed = parsed << 4 | digit;
  }
  *value = parsed;
  return true;
}

bool ParseDecimal(const char* text, long low, long high, long* value) {
  // strtol would accept leading blanks and a sign, so the first character must already be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a failure of this call.
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  // *end is not zero when something follows the digits, so "12x" is refused instead of being read
  // as 12.
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    char* word = argv[i];
    // A lone "-" is an argument too. The words point into argv, so argv must outlive the options.
    if (optionsEnded || word[0] != '-' || word[1] == '\0' || IsNegativeNumber(word)) {
      options->words.push_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    if (!TakeOption(argc, argv, &i, options)) return false;
  }
  return true;
}

bool WantsJson(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--json") == 0) json = true;
    // The last mention wins: "--json --json=no" gives false. A value that is neither yes nor no
    // leaves the earlier answer standing.
    if (std::strncmp(argv[i], "--json=", 7) == 0) ParseSwitch(argv[i] + 7, &json);
  }
  return json;
}

void ForgetPassword(Options* options) {
  // Volatile keeps the writes from being optimised away. hasPassword stays set, so it still tells
  // that a password was given.
  volatile unsigned char* wipe = options->password;
  for (int i = 0; i < kPasswordBytes; ++i)
    wipe[i] = 0;
}

}  // namespace morvex::cli
