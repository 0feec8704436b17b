// Serial ports behind a serial server: the names that stand for one instead of a device.
#pragma once

#include <cstddef>

namespace morvex::os {

enum class NetworkPortKind { kRawTcp, kRfc2217 };

constexpr size_t kNetworkHostSize = 256;
constexpr size_t kNetworkServiceSize = 8;

struct NetworkPortName {
  NetworkPortKind kind = NetworkPortKind::kRawTcp;
  char host[kNetworkHostSize] = {};        // a name, an IPv4 address, or IPv6 without brackets
  char service[kNetworkServiceSize] = {};  // the TCP port, 1..65535, as digits
};

// Whether `name` starts with one of the network schemes ("tcp://", "rfc2217://"), so that it
// is meant as a network port even when the rest is malformed.
bool HasNetworkScheme(const char* name);

// Parses "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (HOST may be "[v6 address]"). false for
// any other name, an empty host, or a port that is not 1..65535.
bool ParseNetworkPortName(const char* name, NetworkPortName* parsed);

}  // namespace morvex::os
