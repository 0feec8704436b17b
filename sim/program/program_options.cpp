#include "program_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace morvex::sim {
namespace {

constexpr size_t kHexDigitsOf32Bits = 8;
constexpr long kLargestLibrary = 0xFFFF;  // template IDs are 16 bits
constexpr long kLongestDelayMs = 3600 * 1000;

// Leaves *value alone on failure. The limits low and high are themselves allowed.
bool ParseDecimal(const char* text, long low, long high, long* value) {
  // strtol would skip leading blanks and accept a sign, so the first character must be a digit: "
  // 5", "+5" and "-1" all fail here.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtol does not clear errno on success, so an old error would otherwise make a good number
  // fail below.
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

}  // namespace

const char kProgramOptionsUsage[] =
    "  --log FILE         write every frame received and sent to FILE (passwords hidden)\n"
    "  --state FILE       load the library, notepad, password and address from FILE and\n"
    "                     save them there when stopped (SIGTERM, SIGINT, SIGHUP)\n"
    "  --library-size N   a library of N slots, 1..65535 (default 1000)\n"
    "  --finger-delay MS  the finger arrives MS ms after the host first finds the sensor\n"
    "                     empty, and again after each lift (default 0)\n"
    "  --finger-stays     the finger is never lifted\n"
    "  --module-wait MS   how long automatic enrolment and search, enrol and identify wait\n"
    "                     for a finger before answering \"no finger\", 0..7000 (default 5000;\n"
    "                     the host waits 8000 ms for their answer)\n"
    "  --follow-parent    stop (as on SIGTERM) when the process that started morvex-sim\n"
    "                     ends, however it ended\n";

// The limits are written out by hand here, so they must change together with kLargestLibrary,
// kLongestDelayMs and kLongestModuleWaitMs.
const char* ProgramOptionNeeds(const std::string& option) {
  if (option == "--log" || option == "--state") return "a file name";
  if (option == "--library-size") return "a number from 1 to 65535";
  if (option == "--finger-delay") return "milliseconds, 0 to 3600000";
  if (option == "--module-wait") return "milliseconds, 0 to 7000";
  return nullptr;
}

bool ParseHexWord(const char* text, uint32_t* value) {
  if (text == nullptr) return false;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  const size_t digits = std::strlen(text);
  // Counted after the prefix, so "0x" alone fails. Eight digits fill 32 bits exactly; a ninth
  // would push the first one out of the shift below.
  if (digits == 0 || digits > kHexDigitsOf32Bits) return false;
  uint32_t parsed = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
    parsed = parsed << 4 | static_cast<uint32_t>(digit);
  }
  *value = parsed;
  return true;
}

bool TakeProgramOption(const std::string& option, const char* value, ProgramOptions* options,
                       bool* ok) {
  long number = 0;
  if (option == "--log" || option == "--state") {
    *ok = value != nullptr && *value != '\0';
    if (*ok) (option == "--log" ? options->logPath : options->statePath) = value;
  } else if (option == "--library-size") {
    *ok = ParseDecimal(value, 1, kLargestLibrary, &number);
    // After a failed parse number is still 0 and is stored all the same, so the caller has to look
    // at *ok before using the options.
    options->librarySize = static_cast<int>(number);
  } else if (option == "--finger-delay") {
    *ok = ParseDecimal(value, 0, kLongestDelayMs, &number);
    options->fingerDelayMs = number;
  } else if (option == "--module-wait") {
    *ok = ParseDecimal(value, 0, kLongestModuleWaitMs, &number);
    options->moduleWaitMs = number;
  } else {
    // *ok is not set on this path and means nothing to the caller.
    return false;
  }
  return true;
}

}  // namespace morvex::sim
