// What morvex prints: failures explained, byte dumps, slot lists.
#pragma once

#include <cstddef>
#include <string>

#include "MorvexAPIEx.h"

namespace morvex::cli {

#if defined(__MINGW32__)
// The C++ runtime of mingw formats as C99 does (%zu), not as msvcrt.
#define MORVEX_PRINTF_LIKE(formatAt, argumentsAt) \
  __attribute__((format(gnu_printf, formatAt, argumentsAt)))
#elif defined(__GNUC__)
#define MORVEX_PRINTF_LIKE(formatAt, argumentsAt) \
  __attribute__((format(printf, formatAt, argumentsAt)))
#else
#define MORVEX_PRINTF_LIKE(formatAt, argumentsAt)
#endif

// "morvex: " and the formatted text on stderr. The text (without its line end) is kept as the
// run's error, which --json reports on stdout when the run fails.
void ReportError(const char* format, ...) MORVEX_PRINTF_LIKE(1, 2);
// Keeps a message already printed elsewhere as the run's error.
void KeepError(const std::string& text);
// Keeps the status of the library call that failed, for the error object.
void KeepStatus(int status);

// --json: every result is one JSON object on stdout, and a failed run that printed none ends
// with {"error":{"exit":E,"status":S,"text":T}} (S null when no library call failed).
void SetJson(bool json);
bool JsonWanted();
// The error object of a failed run under --json; nothing otherwise. Called once, at the end.
void FinishJson(int exitCode);
// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);
// A status text of the library (code page 936) in UTF-8, as JSON needs it.
std::string StatusTextUtf8(int status);

// The exit code for a failed status: a confirmation code or a host failure.
int ExitForStatus(int status);

// The line and module that failures are explained with: bit/s (0 where the library sets no
// speed) and address.
void SetLinkContext(int bitsPerSecond, unsigned int address);
// The line is the serial server's port `device` ("" for none), open through `*handle`, which
// a failure's explanation may close (and set to null) to hear the server out.
void SetNetworkPort(const std::string& device, MorvexHandle* handle);
// Marks the start of a library call, so a failed receive can tell a time-out (the call
// waited its whole time limit) from a damaged answer (it failed early). Stops the run first
// when Ctrl-C was pressed during the previous call (see interrupt.h).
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
