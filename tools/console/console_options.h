// The command line of morvex-console.
#pragma once

#include <string>

namespace morvex::console {

constexpr int kDefaultPort = 8127;

struct ConsoleOptions {
  std::string listen = "127.0.0.1";
  int port = kDefaultPort;  // 0: any free port
  bool help = false;
  bool version = false;
};

// "" when the arguments are sound, else what is wrong.
std::string ParseConsoleOptions(int argc, char** argv, ConsoleOptions* options);

// "" for a loopback address; else the warning that the token crosses the network unencrypted.
std::string ListenWarning(const std::string& address);

extern const char kConsoleUsage[];

}  // namespace morvex::console
