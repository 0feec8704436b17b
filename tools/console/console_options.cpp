#include "console_options.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace morvex::console {
namespace {

// The 16 bytes hold the longer of the two forms, an IPv6 address. Host names such as "localhost"
// fail both conversions.
bool IsAddress(const std::string& text) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

}  // namespace

const char kConsoleUsage[] =
    "Usage: morvex-console [--listen ADDR] [--port N]\n"
    "\n"
    "A web page over the library on this machine: connect to a module, watch the sensor's\n"
    "image, enrol with guidance, manage the library and the module, download firmware, and\n"
    "see the traffic. Prints the page's address with a secret token, which every request\n"
    "must carry; a request from another site or through another host name is refused. Stop\n"
    "it with Ctrl-C. Exit status: 0 stopped, 1 failed, 2 bad command line.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR  the address to serve on (default 127.0.0.1): one of this machine's\n"
    "                 addresses, as the browser will name it; the token is required there too\n"
    "  --port N       the port (default 8127; 0: any free port)\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version of morvex-console\n";

std::string ListenWarning(const std::string& address) {
  if (address == "::1" || address.compare(0, 4, "127.") == 0) return "";
  return "serving on " + address +
         ", reachable from the network: the token and everything the page shows travel in the "
         "clear over plain HTTP";
}

// Help and version do not end the scan, so "-h --bogus" still returns an error. When an option is
// repeated, the last value wins.
std::string ParseConsoleOptions(int argc, char** argv, ConsoleOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (option == "-h" || option == "--help") {
      options->help = true;
    } else if (option == "-V" || option == "--version") {
      options->version = true;
    } else if (option == "--listen" && value != nullptr) {
      options->listen = value;
      if (!IsAddress(options->listen)) return "--listen takes an IP address";
      // The Host check needs the name the browser uses: "any address" is none.
      if (options->listen == "0.0.0.0" || options->listen == "::")
        return "--listen needs one address of this machine, not " + options->listen;
      // Skips the value just used, which would otherwise be read as an option of its own.
      ++i;
    } else if (option == "--port" && value != nullptr) {
      char* end = nullptr;
      const long port = std::strtol(value, &end, 10);
      // The empty string needs its own test, since strtol stops at its end and gives 0, a valid
      // port. "80x" fails on *end, and a number too large for long is clamped by strtol and then
      // fails the range.
      if (*value == '\0' || *end != '\0' || port < 0 || port > 65535)
        return "--port takes 0 to 65535";
      options->port = static_cast<int>(port);
      ++i;
    } else {
      return "unknown option or missing value: " + option;
    }
  }
  return "";
}

}  // namespace morvex::console
