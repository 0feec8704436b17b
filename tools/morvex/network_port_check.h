// Serial ports behind a serial server (tcp://HOST:PORT, rfc2217://HOST:PORT): the tool's own
// check of why one cannot be opened, since the library reports only -1.
#pragma once

#include <string>

namespace morvex::cli {

// Whether `device` is meant as a network port (it starts with tcp:// or rfc2217://).
bool IsNetworkPortName(const std::string& device);

// What WhyNetworkPortFails tries: the connection only, or, after the library's open of an
// rfc2217:// port failed, also the Telnet options that such an open needs.
enum class NetworkCheck { kConnection, kFailedOpen };

// Why the network port `device` cannot be reached, in a few words ("cannot resolve host X",
// "connection refused by HOST:PORT", "no answer from HOST:PORT within 3 s", a malformed
// name, or the server's own refusal: the serial server says "Port's device already in use"),
// or "" when a connection can be made. Connects, listens a moment for what the server says
// unasked, and closes again. With kFailedOpen an rfc2217:// server that is still connected is
// also asked for binary mode and the COM-PORT-OPTION, and its refusal of either, or no Telnet
// answer within 3 s, is the reason.
std::string WhyNetworkPortFails(const std::string& device, NetworkCheck check);

}  // namespace morvex::cli
