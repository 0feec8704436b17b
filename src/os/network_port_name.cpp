/*
 * Splits a network port name into kind, host and service text without resolving or connecting
 * anything. ParseNetworkPortName checks the scheme, finds the colon that ends the host, then has
 * CopyPart and ParseService fill the fixed-size fields. A false return can leave the result partly
 * written, so use it only after true.
 */
#include "os/network_port_name.h"

#include <cstring>

namespace morvex::os {
namespace {

constexpr char kTcpScheme[] = "tcp://";
constexpr char kRfc2217Scheme[] = "rfc2217://";
constexpr long kHighestTcpPort = 65535;

bool StartsWith(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool CopyPart(const char* begin, const char* end, char* out, size_t capacity) {
  const size_t length = static_cast<size_t>(end - begin);
  // A length equal to the capacity is refused too, as the terminator needs a byte.
  if (length == 0 || length >= capacity) return false;
  std::memcpy(out, begin, length);
  out[length] = '\0';
  return true;
}

bool ParseService(const char* digits, char* out, size_t capacity) {
  long value = 0;
  const char* p = digits;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Checking after each digit keeps the value small enough that a long run of digits cannot
    // overflow it.
    if (value > kHighestTcpPort) return false;
  }
  if (p == digits || *p != '\0' || value == 0) return false;
  // The digits are copied as written, so leading zeros count towards the capacity: "0000080" fits
  // 8 bytes, "00000080" does not.
  return CopyPart(digits, p, out, capacity);
}

}  // namespace

bool HasNetworkScheme(const char* name) {
  return name != nullptr && (StartsWith(name, kTcpScheme) || StartsWith(name, kRfc2217Scheme));
}

bool ParseNetworkPortName(const char* name, NetworkPortName* parsed) {
  if (!HasNetworkScheme(name)) return false;
  const bool raw = StartsWith(name, kTcpScheme);
  parsed->kind = raw ? NetworkPortKind::kRawTcp : NetworkPortKind::kRfc2217;
  const char* host = name + std::strlen(raw ? kTcpScheme : kRfc2217Scheme);
  const char* hostEnd = nullptr;
  const char* colon = nullptr;
  if (*host == '[') {
    ++host;
    hostEnd = std::strchr(host, ']');
    // At worst hostEnd[1] is the terminator, so a name ending in ']' fails here.
    if (hostEnd == nullptr || hostEnd[1] != ':') return false;
    colon = hostEnd + 1;
  } else {
    colon = std::strrchr(host, ':');
    // The last colon must also be the first.
    if (colon == nullptr || std::memchr(host, ':', static_cast<size_t>(colon - host)) != nullptr) {
      return false;  // a bare IPv6 address needs its brackets
    }
    hostEnd = colon;
  }
  if (std::memchr(host, '/', static_cast<size_t>(hostEnd - host)) != nullptr) return false;
  return CopyPart(host, hostEnd, parsed->host, sizeof parsed->host) &&
         ParseService(colon + 1, parsed->service, sizeof parsed->service);
}

}  // namespace morvex::os
