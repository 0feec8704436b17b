#include "access_guard.h"

#include <cstdio>

namespace morvex::console {

std::string NewToken() {
  std::FILE* source = std::fopen("/dev/urandom", "rb");
  if (source == nullptr) return "";
  unsigned char bytes[kTokenBytes];
  const bool complete = std::fread(bytes, 1, sizeof bytes, source) == sizeof bytes;
  std::fclose(source);
  if (!complete) return "";
  std::string token;
  char digits[3];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    token += digits;
  }
  return token;
}

std::vector<std::string> HostsFor(const std::string& address, int port) {
  const std::string suffix = ":" + std::to_string(port);
  std::vector<std::string> hosts;
  const bool ipv6 = address.find(':') != std::string::npos;
  // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 8127 give
  // "[::1]:8127".
  hosts.push_back((ipv6 ? "[" + address + "]" : address) + suffix);
  if (address == "127.0.0.1" || address == "::1") hosts.push_back("localhost" + suffix);
  return hosts;
}

bool SameSecret(const std::string& a, const std::string& b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  // With unequal lengths `a` is compared with itself, which keeps the index in range; the 1
  // already in `difference` still makes the result false.
  const std::string& other = a.size() == b.size() ? b : a;
  for (size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ other[i]);
  return difference == 0;
}

std::string RefusalOf(const AccessRules& rules, const RequestCredentials& request) {
  bool knownHost = false;
  for (const std::string& host : rules.hosts)
    knownHost = knownHost || host == request.host;
  if (!knownHost) return "the Host header does not name this console";
  if (request.hasOrigin) {
    bool ownPage = false;
    for (const std::string& host : rules.hosts)
      ownPage = ownPage || request.origin == "http://" + host;
    if (!ownPage) return "the request comes from another site";
  }
  // NewToken gives "" on failure, which would equal the "" of a request without a token, so an
  // empty token refuses everyone.
  if (rules.token.empty() || !SameSecret(rules.token, request.token))
    return "the request lacks this console's token";
  return "";
}

}  // namespace morvex::console
