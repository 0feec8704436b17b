// Exit codes of morvex, listed by `morvex help`.
#pragma once

namespace morvex::cli {

constexpr int kExitOk = 0;
constexpr int kExitNoMatch = 1;     // search or match ran and found nothing
constexpr int kExitUsage = 2;       // bad command line; nothing was sent
constexpr int kExitRefused = 3;     // the module answered with a confirmation code
constexpr int kExitNoModule = 4;    // the port or the USB module could not be opened
constexpr int kExitLinkFailed = 5;  // no acceptable answer, or sending failed

}  // namespace morvex::cli
