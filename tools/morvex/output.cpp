#include "output.h"

#include <cstdio>

#include "MorvexAPIEx.h"
#include "exit_codes.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr size_t kHexPerLine = 16;
constexpr size_t kTerminalTextSize = 256;  // a GBK text of 80 bytes, as UTF-8 at most 240
// The shortest time limit of the library's commands; a receive that failed sooner than this
// had an answer, only not a good one.
constexpr long long kShortestTimeLimitMs = 1000;

constexpr int kSendFailed = -1;
constexpr int kNoGoodAnswer = -2;
constexpr int kWrongKind = -3;

int gBitsPerSecond = 0;
unsigned int gAddress = 0;
long long gExchangeStartMs = 0;

bool SlotUsed(const unsigned char* bits, size_t slot) {
  return (bits[slot / 8] >> (slot % 8) & 1) != 0;
}

void ExplainHostFailure(const char* what, int status) {
  const long long waitedMs = MonotonicMs() - gExchangeStartMs;
  if (status == kSendFailed) {
    std::fprintf(stderr, "morvex: %s: status %d: the command could not be sent on the line\n", what,
                 status);
  } else if (status == kNoGoodAnswer && waitedMs >= kShortestTimeLimitMs) {
    std::fprintf(stderr,
                 "morvex: %s: status %d: no answer within %lld ms at %d bit/s from address "
                 "0x%08X\n",
                 what, status, waitedMs, gBitsPerSecond, gAddress);
  } else if (status == kNoGoodAnswer) {
    std::fprintf(stderr,
                 "morvex: %s: status %d: a damaged answer (broken frame or wrong checksum) "
                 "at %d bit/s\n",
                 what, status, gBitsPerSecond);
  } else {
    std::fprintf(stderr,
                 "morvex: %s: status %d: an answer of the wrong kind (not an acknowledge)\n", what,
                 status);
  }
}

}  // namespace

int ExitForStatus(int status) {
  if (status > 0) return kExitRefused;
  if (status == MORVEX_ERR_ARGUMENT) return kExitUsage;
  return kExitLinkFailed;
}

void SetLinkContext(int bitsPerSecond, unsigned int address) {
  gBitsPerSecond = bitsPerSecond;
  gAddress = address;
}

void MarkExchange() {
  gExchangeStartMs = MonotonicMs();
}

int ReportFailure(const char* what, int status) {
  if (status >= kWrongKind && status <= kSendFailed) {
    ExplainHostFailure(what, status);
    return ExitForStatus(status);
  }
  char text[kTerminalTextSize];
  StatusTextForTerminal(KelErr2Str(status), text, sizeof text);
  std::fprintf(stderr, "morvex: %s: status %d: %s\n", what, status, text);
  return ExitForStatus(status);
}

void PrintHex(const unsigned char* bytes, size_t count, int indent) {
  for (size_t i = 0; i < count; ++i) {
    if (i % kHexPerLine == 0) std::printf("%*s", indent, "");
    const bool lineEnds = i % kHexPerLine == kHexPerLine - 1 || i + 1 == count;
    std::printf(lineEnds ? "%02X\n" : "%02X ", bytes[i]);
  }
}

void PrintPageText(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count && bytes[i] != 0; ++i)
    std::putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
  std::putchar('\n');
}

void PrintSlotList(const unsigned char* bits, size_t slotCount) {
  bool any = false;
  for (size_t slot = 0; slot < slotCount; ++slot) {
    if (!SlotUsed(bits, slot)) continue;
    size_t last = slot;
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
    slot = last;
  }
  std::printf(any ? "\n" : "none\n");
}

void PrintSlotArray(const unsigned char* bits, size_t slotCount) {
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
