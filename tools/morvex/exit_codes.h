// Exit codes of morvex, listed by `morvex help` and the manual page.
#pragma once

namespace morvex::cli {

constexpr int kExitOk = 0;
constexpr int kExitNoMatch = 1;        // search, match or verify ran and found nothing
constexpr int kExitUsage = 2;          // bad command line, or an argument outside the library
constexpr int kExitRefused = 3;        // the module answered with a confirmation code
constexpr int kExitNoModule = 4;       // the port or the USB module could not be opened
constexpr int kExitLinkFailed = 5;     // no acceptable answer, or sending failed
constexpr int kExitNoFinger = 6;       // no finger (or no lifted finger) within --timeout
constexpr int kExitKept = 7;           // not done, to keep what is stored (--force, --yes)
constexpr int kExitOutputFailed = 8;   // the results could not be written
constexpr int kExitFile = 9;           // a file named on the command line could not be used
constexpr int kExitInterrupted = 130;  // Ctrl-C

}  // namespace morvex::cli
