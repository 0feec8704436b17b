#include "output.h"

#include <cstdarg>
#include <cstdio>

#include "MorvexAPIEx.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "network_port_check.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr size_t kHexPerLine = 16;
constexpr size_t kTerminalTextSize = 256;  // a GBK text of 80 bytes, as UTF-8 at most 240
// The shortest time limit of the library's commands; a receive that failed sooner than this
// had an answer, only not a good one.
constexpr long long kShortestTimeLimitMs = 1000;

// The library's time limit for an ordinary answer.
constexpr int kLongestAnswerSeconds = 8;

// Statuses of the host side. ReportFailure tests for them as one range, from kWrongKind up to
// kSendFailed, so they must stay consecutive.
constexpr int kSendFailed = -1;
constexpr int kNoGoodAnswer = -2;
constexpr int kWrongKind = -3;

constexpr size_t kMessageSize = 1024;
// Far from the small codes handled here, because 0 and the negative numbers next to it are already
// in use as statuses.
constexpr int kNoStatus = 1 << 30;  // no library call failed

bool gJson = false;
std::string gError;
int gErrorStatus = kNoStatus;

int gBitsPerSecond = 0;  // 0: the library sets no speed on this line
unsigned int gAddress = 0;
long long gExchangeStartMs = 0;
std::string gNetworkPort;
MorvexHandle* gNetworkHandle = nullptr;

bool SlotUsed(const unsigned char* bits, size_t slot) {
  // Slot 10 is bit 2 of byte 1: 10 / 8 = 1 and 10 % 8 = 2.
  return (bits[slot / 8] >> (slot % 8) & 1) != 0;
}

// A serial server that refused the session (its device in use, say) sends its reason as text
// and hangs up, which the library takes for a damaged answer or none. Its words come again on
// a fresh connection, which the library's own would block: that one is closed first.
bool ExplainServerRefusal(const char* what, int status) {
  if (gNetworkPort.empty() || gNetworkHandle == nullptr || *gNetworkHandle == nullptr) return false;
  KelCloseDeviceEx(*gNetworkHandle);
  *gNetworkHandle = nullptr;
  const std::string why = WhyNetworkPortFails(gNetworkPort, NetworkCheck::kConnection);
  if (why.empty()) return false;
  ReportError("%s: status %d: %s: %s\n", what, status, gNetworkPort.c_str(), why.c_str());
  return true;
}

void ExplainHostFailure(const char* what, int status) {
  const long long waitedMs = MonotonicMs() - gExchangeStartMs;
  if (ExplainServerRefusal(what, status)) return;
  char speed[32] = "";
  if (gBitsPerSecond > 0) std::snprintf(speed, sizeof speed, " at %d bit/s", gBitsPerSecond);
  if (status == kSendFailed) {
    ReportError("%s: status %d: the command could not be sent on the line\n", what, status);
  } else if (status == kNoGoodAnswer && waitedMs >= kShortestTimeLimitMs) {
    ReportError("%s: status %d: no answer within %lld ms%s from address 0x%08X\n", what, status,
                waitedMs, speed, gAddress);
  } else if (status == kNoGoodAnswer) {
    ReportError("%s: status %d: a damaged answer (broken frame or wrong checksum)%s\n", what,
                status, speed);
  } else {
    ReportError("%s: status %d: an answer of the wrong kind (not an acknowledge)\n", what, status);
  }
}

}  // namespace

int ExitForStatus(int status) {
  // Positive statuses are refusals by the module. The argument error has to be tested before the
  // fallback, which would otherwise count it as a link failure.
  if (status > 0) return kExitRefused;
  if (status == MORVEX_ERR_ARGUMENT) return kExitUsage;
  return kExitLinkFailed;
}

void SetLinkContext(int bitsPerSecond, unsigned int address) {
  gBitsPerSecond = bitsPerSecond;
  gAddress = address;
}

void SetNetworkPort(const std::string& device, MorvexHandle* handle) {
  gNetworkPort = device;
  gNetworkHandle = handle;
}

void MarkExchange() {
  BeforeModuleCall("module's answer", kLongestAnswerSeconds, true);
  gExchangeStartMs = MonotonicMs();
}

int ReportFailure(const char* what, int status) {
  if (status >= kWrongKind && status <= kSendFailed) {
    ExplainHostFailure(what, status);
  } else {
    char text[kTerminalTextSize];
    // The text is converted twice: into the terminal's character set for stderr, and into UTF-8
    // for the kept copy. ReportError would use one text for both, so it is not used here.
    StatusTextForTerminal(KelErr2Str(status), text, sizeof text);
    std::fprintf(stderr, "morvex: %s: status %d: %s\n", what, status, text);
    KeepError(std::string(what) + ": status " + std::to_string(status) + ": " +
              StatusTextUtf8(status));
  }
  gErrorStatus = status;
  return ExitForStatus(status);
}

void ReportError(const char* format, ...) {
  // Longer messages are cut at 1023 characters. No line end is added on stderr, so the caller's
  // format has to bring one.
  char text[kMessageSize];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "morvex: %s", text);
  KeepError(text);
}

void KeepError(const std::string& text) {
  gError = text;
  // Messages come with their line end for stderr, which has no place in the JSON text.
  while (!gError.empty() && (gError.back() == '\n' || gError.back() == '\r'))
    gError.pop_back();
}

void KeepStatus(int status) {
  gErrorStatus = status;
}

void SetJson(bool json) {
  gJson = json;
}

bool JsonWanted() {
  return gJson;
}

void FinishJson(int exitCode) {
  // A search that ran and found nothing has printed its result.
  if (!gJson || exitCode == kExitOk || exitCode == kExitNoMatch) return;
  std::printf("{\"error\":{\"exit\":%d,\"status\":", exitCode);
  // Distinguishes a failure without a library call, such as a bad option, from one with a real
  // status.
  if (gErrorStatus == kNoStatus) {
    std::printf("null");
  } else {
    std::printf("%d", gErrorStatus);
  }
  std::printf(",\"text\":%s}}\n", JsonString(gError).c_str());
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control character
    // below. As unsigned it is copied unchanged, so the input must already be UTF-8.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string StatusTextUtf8(int status) {
  char text[kTerminalTextSize];
  StatusTextToUtf8(KelErr2Str(status), text, sizeof text);
  return text;
}

void PrintHex(const unsigned char* bytes, size_t count, int indent) {
  for (size_t i = 0; i < count; ++i) {
    if (i % kHexPerLine == 0) std::printf("%*s", indent, "");
    // The line ends after 16 bytes or at the last byte: 18 bytes give one full line and one of
    // two. A count of 0 prints nothing at all.
    const bool lineEnds = i % kHexPerLine == kHexPerLine - 1 || i + 1 == count;
    std::printf(lineEnds ? "%02X\n" : "%02X ", bytes[i]);
  }
}

void PrintPageText(const unsigned char* bytes, size_t count) {
  // A page without a zero byte is bounded by count; an empty one still prints its line end.
  for (size_t i = 0; i < count && bytes[i] != 0; ++i)
    std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
  std::putchar('\n');
}

void PrintSlotList(const unsigned char* bits, size_t slotCount) {
  bool any = false;
  for (size_t slot = 0; slot < slotCount; ++slot) {
    if (!SlotUsed(bits, slot)) continue;
    size_t last = slot;
    // Extends the run while the next slot is used. With eight slots, the byte 0x9F has bits 0 to 4
    // and 7 set and prints "0-4, 7".
    while (last + 1 < slotCount && SlotUsed(bits, last + 1))
      ++last;
    const unsigned long from = static_cast<unsigned long>(slot);
    const unsigned long to = static_cast<unsigned long>(last);
    if (last == slot) {
      std::printf("%s%lu", any ? ", " : "", from);
    } else {
      std::printf("%s%lu-%lu", any ? ", " : "", from, to);
    }
    any = true;
    // The loop's own increment then continues behind the run, so no slot is printed twice.
    slot = last;
  }
  std::printf(any ? "\n" : "none\n");
}

void PrintSlotArray(const unsigned char* bits, size_t slotCount) {
  // Empty before the first number, a comma afterwards; without used slots the result is "[]". No
  // line end follows, so the array can stand inside a larger object.
  const char* separator = "";
  std::printf("[");
  for (size_t slot = 0; slot < slotCount; ++slot) {
    if (!SlotUsed(bits, slot)) continue;
    std::printf("%s%lu", separator, static_cast<unsigned long>(slot));
    separator = ",";
  }
  std::printf("]");
}

}  // namespace morvex::cli
