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

namespace morvex::cli {
namespace {

constexpr int kConnectWaitMs = 3000;
// A server that refuses a session says so at once (ser2net: "Port's device already in use")
// and hangs up; one that takes it says nothing, or only negotiates Telnet options.
constexpr int kWordsWaitMs = 300;
constexpr size_t kLongestWords = 200;
const char* const kSchemes[] = {"tcp://", "rfc2217://"};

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
#endif

constexpr unsigned char kTelnetIac = 255;
constexpr unsigned char kTelnetSubBegin = 250;
constexpr unsigned char kTelnetSubEnd = 240;
constexpr unsigned char kTelnetWill = 251;  // WILL, WONT, DO, DONT name an option after them

// The text among what a server sent, without its Telnet commands; line ends become spaces.
std::string TextOf(const unsigned char* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == kTelnetIac && i + 1 < count) {
      const unsigned char command = bytes[++i];
      if (command == kTelnetSubBegin) {
        while (i + 1 < count && !(bytes[i] == kTelnetIac && bytes[i + 1] == kTelnetSubEnd))
          ++i;
        ++i;
      } else if (command >= kTelnetWill && command != kTelnetIac) {
        ++i;
      }
      continue;
    }
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
      text += static_cast<char>(bytes[i]);
    } else if ((bytes[i] == '\r' || bytes[i] == '\n') && !text.empty() && text.back() != ' ') {
      text += ' ';
    }
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// What the server says unasked on a fresh connection, within a moment; "" for nothing.
std::string ServerWords(Socket s) {
  unsigned char bytes[kLongestWords];
  size_t count = 0;
  while (count < sizeof bytes && WaitReadable(s, kWordsWaitMs)) {
    const int got = Receive(s, bytes + count, sizeof bytes - count);
    if (got <= 0) break;  // hung up after its words
    count += static_cast<size_t>(got);
  }
  return TextOf(bytes, count);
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

std::string WhyNetworkPortFails(const std::string& device) {
  std::string host;
  std::string port;
  if (!Split(device, &host, &port))
    return "not a network port name (tcp://HOST:PORT or rfc2217://HOST:PORT)";
  if (!StartSockets()) return "no network here";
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
    const std::string words = connected == 1 ? ServerWords(s) : "";
    CloseSocket(s);
    if (connected == 1) {
      why = words.empty() ? "" : "the serial server says \"" + words + "\"";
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
