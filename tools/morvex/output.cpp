#include "output.h"

#include <cstdio>

#include "MorvexAPIEx.h"
#include "exit_codes.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr size_t kHexPerLine = 16;
constexpr size_t kTerminalTextSize = 256;  // a GBK text of 80 bytes, as UTF-8 at most 240

bool SlotUsed(const unsigned char* bits, size_t slot) {
  return (bits[slot / 8] >> (slot % 8) & 1) != 0;
}

}  // namespace

int ExitForStatus(int status) {
  if (status > 0) return kExitRefused;
  if (status == MORVEX_ERR_ARGUMENT) return kExitUsage;
  return kExitLinkFailed;
}

int ReportFailure(const char* what, int status) {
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

}  // namespace morvex::cli
