#include "network_port_check.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstring>

#include "server_answer.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr int kConnectWaitMs = 3000;
// A server that refuses a session says so at once (ser2net: "Port's device already in use")
// and hangs up; one that takes it says nothing, or only negotiates Telnet options.
constexpr int kWordsWaitMs = 300;
constexpr size_t kLongestWords = 200;
// Room for the Telnet answer after the longest words.
constexpr size_t kLongestAnswer = 512;
constexpr char kTelnetScheme[] = "rfc2217://";
const char* const kSchemes[] = {"tcp://", kTelnetScheme};

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) {
  closesocket(s);
}
bool Refused() {
  return WSAGetLastError() == WSAECONNREFUSED;
}
// Connects within the wait; 1 connected, 0 no answer in time, -1 refused or failed.
int ConnectWithin(Socket s, const addrinfo& a) {
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) return 1;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval wait{kConnectWaitMs / 1000, (kConnectWaitMs % 1000) * 1000};
  const int ready = select(0, nullptr, &writable, &failed, &wait);
  if (ready == 0) return 0;
  if (ready < 0 || FD_ISSET(s, &failed)) {
    WSASetLastError(WSAECONNREFUSED);
    return -1;
  }
  return 1;
}
bool StartSockets() {
  WSADATA data{};
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}
bool WaitReadable(Socket s, int ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait{ms / 1000, (ms % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &wait) > 0;
}
int Receive(Socket s, unsigned char* buffer, size_t size) {
  return recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
}
// A few bytes on a fresh connection: they fit its send buffer at once.
bool SendAll(Socket s, const unsigned char* bytes, size_t size) {
  return send(s, reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0) ==
         static_cast<int>(size);
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket s) {
  close(s);
}
bool Refused() {
  return errno == ECONNREFUSED;
}
int ConnectWithin(Socket s, const addrinfo& a) {
  if (connect(s, a.ai_addr, a.ai_addrlen) == 0) return 1;
  if (errno != EINPROGRESS) return -1;
  pollfd wait{s, POLLOUT, 0};
  const int ready = poll(&wait, 1, kConnectWaitMs);
  if (ready == 0) return 0;
  int error = 0;
  socklen_t size = sizeof error;
  if (ready < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
  errno = error;
  return error == 0 ? 1 : -1;
}
bool StartSockets() {
  return true;
}
bool WaitReadable(Socket s, int ms) {
  pollfd wait{s, POLLIN, 0};
  return poll(&wait, 1, ms) > 0;
}
int Receive(Socket s, unsigned char* buffer, size_t size) {
  return static_cast<int>(recv(s, buffer, size, 0));
}
// A server that has hung up raises no SIGPIPE.
bool SendAll(Socket s, const unsigned char* bytes, size_t size) {
  return send(s, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}
#endif

// What the server sent on a fresh connection, and whether it hung up.
struct Heard {
  unsigned char bytes[kLongestAnswer];
  size_t count = 0;
  bool hungUp = false;
};

// Reads into `heard` while bytes come within `quietMs` of each other, at most up to `limit`
// bytes and until `untilMs` on the tool's clock (0: no end but the quiet), or until the server
// hangs up or `done` says its bytes are enough.
void Listen(Socket s, int quietMs, size_t limit, long long untilMs, bool (*done)(const Heard&),
            Heard* heard) {
  while (heard->count < limit && !(done != nullptr && done(*heard))) {
    int waitMs = quietMs;
    if (untilMs != 0) {
      const long long left = untilMs - MonotonicMs();
      if (left <= 0) return;
      if (left < waitMs) waitMs = static_cast<int>(left);
    }
    if (!WaitReadable(s, waitMs)) return;
    const int got = Receive(s, heard->bytes + heard->count, limit - heard->count);
    if (got <= 0) {
      heard->hungUp = true;
      return;
    }
    heard->count += static_cast<size_t>(got);
  }
}

bool TelnetAnswered(const Heard& heard) {
  const ServerAnswer answer = ReadServerAnswer(heard.bytes, heard.count);
  return answer.agreed || answer.binaryRefused || answer.comPortRefused;
}

// What the server says unasked, within a moment; then, with `askTelnet`, what it answers to
// the options of an rfc2217:// open, within the library's own wait.
std::string WhyServerRefuses(Socket s, bool askTelnet, const std::string& hostPort) {
  Heard heard;
  Listen(s, kWordsWaitMs, kLongestWords, 0, nullptr, &heard);
  const bool asked =
      askTelnet && !heard.hungUp && SendAll(s, kTelnetRequests, sizeof kTelnetRequests);
  if (asked) {
    Listen(s, kTelnetAnswerWaitMs, sizeof heard.bytes, MonotonicMs() + kTelnetAnswerWaitMs,
           TelnetAnswered, &heard);
  }
  return ExplainServerAnswer(ReadServerAnswer(heard.bytes, heard.count), asked, heard.hungUp,
                             hostPort);
}

// HOST and PORT of a network port name; false when it has no such form.
bool Split(const std::string& device, std::string* host, std::string* port) {
  for (const char* scheme : kSchemes) {
    if (device.rfind(scheme, 0) != 0) continue;
    std::string rest = device.substr(std::strlen(scheme));
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return false;
    *host = rest.substr(0, colon);
    *port = rest.substr(colon + 1);
    if (host->size() > 2 && host->front() == '[' && host->back() == ']')
      *host = host->substr(1, host->size() - 2);
    return port->find_first_not_of("0123456789") == std::string::npos;
  }
  return false;
}

}  // namespace

bool IsNetworkPortName(const std::string& device) {
  for (const char* scheme : kSchemes) {
    if (device.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

std::string WhyNetworkPortFails(const std::string& device, NetworkCheck check) {
  std::string host;
  std::string port;
  if (!Split(device, &host, &port))
    return "not a network port name (tcp://HOST:PORT or rfc2217://HOST:PORT)";
  if (!StartSockets()) return "no network here";
  const bool askTelnet = check == NetworkCheck::kFailedOpen && device.rfind(kTelnetScheme, 0) == 0;
  const std::string hostPort = device.substr(device.find("://") + 3);  // as the user wrote it
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
    return "cannot resolve host " + host;
  std::string why = "connection refused by " + host + ":" + port;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
#ifdef _WIN32
    const Socket s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
#else
    const Socket s =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
#endif
    if (s == kNoSocket) continue;
    const int connected = ConnectWithin(s, *a);
    const bool refused = connected < 0 && Refused();
    const std::string refusal = connected == 1 ? WhyServerRefuses(s, askTelnet, hostPort) : "";
    CloseSocket(s);
    if (connected == 1) {
      why = refusal;
      break;
    }
    if (connected == 0)
      why = "no answer from " + host + ":" + port + " within 3 s";
    else if (!refused)
      why = "cannot connect to " + host + ":" + port;
  }
  freeaddrinfo(found);
  return why;
}

}  // namespace morvex::cli
