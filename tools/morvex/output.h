// What morvex prints: failures with the status text, byte dumps, slot lists.
#pragma once

#include <cstddef>

namespace morvex::cli {

// The exit code for a failed status: a confirmation code or a host failure.
int ExitForStatus(int status);

// "morvex: <what>: status <n>: <text>" on stderr; returns ExitForStatus(status).
int ReportFailure(const char* what, int status);

// Bytes as hex, 16 to a line, each line after `indent` blanks.
void PrintHex(const unsigned char* bytes, size_t count, int indent);

// Printable ASCII up to the first zero byte, anything else as '.'.
void PrintPageText(const unsigned char* bytes, size_t count);

// The slots whose bits are set (bit b of byte i is slot 8i + b), as "0-4, 7", or "none".
void PrintSlotList(const unsigned char* bits, size_t slotCount);

}  // namespace morvex::cli
