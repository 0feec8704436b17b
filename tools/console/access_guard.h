// Who may drive the module through the console: a request must carry the secret token of
// this run, name this server in its Host header (so a web site reached through a rebound
// DNS name is refused) and, when it has an Origin, come from this server's own page.
#pragma once

#include <string>
#include <vector>

namespace morvex::console {

constexpr int kTokenBytes = 24;

// kTokenBytes from the system's random source as lower-case hex; "" when there is none.
std::string NewToken();

struct AccessRules {
  std::string token;
  std::vector<std::string> hosts;  // "127.0.0.1:8127", "localhost:8127", ...
};

// The Host values a server listening on `address`:`port` answers to.
std::vector<std::string> HostsFor(const std::string& address, int port);

struct RequestCredentials {
  std::string token;  // from the URL's query or the page's header; "" when absent
  std::string host;
  std::string origin;  // "" when absent
  bool hasOrigin = false;
};

// "" when the request may go on, else why not (for the answer and the log).
std::string RefusalOf(const AccessRules& rules, const RequestCredentials& request);

// Equal strings, compared in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace morvex::console
