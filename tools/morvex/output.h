// What morvex prints: failures explained, byte dumps, slot lists.
#pragma once

#include <cstddef>

namespace morvex::cli {

// The exit code for a failed status: a confirmation code or a host failure.
int ExitForStatus(int status);

// The line and module that failures are explained with: bit/s and address.
void SetLinkContext(int bitsPerSecond, unsigned int address);
// Marks the start of a library call, so a failed receive can tell a time-out (the call
// waited its whole time limit) from a damaged answer (it failed early).
void MarkExchange();

// "morvex: <what>: status <n>: <text>" on stderr; the module's codes with the library's text,
// the host's own failures in the tool's words. Returns ExitForStatus(status).
int ReportFailure(const char* what, int status);

// Bytes as hex, 16 to a line, each line after `indent` blanks.
void PrintHex(const unsigned char* bytes, size_t count, int indent);

// Printable ASCII up to the first zero byte, anything else as '.'.
void PrintPageText(const unsigned char* bytes, size_t count);

// The slots whose bits are set (bit b of byte i is slot 8i + b), as "0-4, 7", or "none".
void PrintSlotList(const unsigned char* bits, size_t slotCount);
// The same slots as a JSON array of numbers.
void PrintSlotArray(const unsigned char* bits, size_t slotCount);

}  // namespace morvex::cli
