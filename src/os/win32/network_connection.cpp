// Network serial ports on Windows: Winsock TCP sockets (ws2_32, a system DLL), every wait a
// select() with the time left.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

// After the three above, whose types it uses.
#include <mstcpip.h>

#include <cstdio>
#include <new>

#include "os/network_serial.h"
#include "os/serial_names.h"
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

constexpr size_t kVariableSize = 32;
constexpr int kSendLimit = 1 << 20;  // one send() call never takes more than this

// Winsock is started once for the process and left running: the DLL may be unloaded while
// another part of the program still uses it, and it stops with the process.
bool WinsockStarted() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Waits until `socket` can be written (or, with `forWrite` false, read) at most `waitMs`:
// 1 ready, 0 the time ran out, -1 failed.
int WaitFor(SOCKET socket, bool forWrite, uint32_t waitMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval limit{};
    timeval* wait = nullptr;
    if (waitMs != kNetworkWaitForever) {
      const DWORD spent = GetTickCount() - start;
      const DWORD left = spent >= waitMs ? 0 : waitMs - spent;
      limit.tv_sec = static_cast<long>(left / 1000);
      limit.tv_usec = static_cast<long>(left % 1000) * 1000;
      wait = &limit;
    }
    const int count =
        select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, wait);
    if (count == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return -1;
    }
    if (count == 0) return 0;
    return FD_ISSET(socket, &failed) ? -1 : 1;
  }
}

class TcpConnection final : public NetworkConnection {
 public:
  explicit TcpConnection(SOCKET socket) : socket_(socket) {}
  ~TcpConnection() override { closesocket(socket_); }

  OsHandle Handle() const override { return static_cast<OsHandle>(socket_); }

  int Send(const uint8_t* bytes, size_t length, uint32_t waitMs) override {
    const int size =
        length > static_cast<size_t>(kSendLimit) ? kSendLimit : static_cast<int>(length);
    for (;;) {
      const int put = send(socket_, reinterpret_cast<const char*>(bytes), size, 0);
      if (put > 0) return put;
      if (put == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return -1;
      const int ready = WaitFor(socket_, true, waitMs);
      if (ready <= 0) return ready;
    }
  }

  int Receive(uint8_t* buffer, size_t capacity, uint32_t waitMs) override {
    const int size =
        capacity > static_cast<size_t>(kSendLimit) ? kSendLimit : static_cast<int>(capacity);
    for (;;) {
      const int got = recv(socket_, reinterpret_cast<char*>(buffer), size, 0);
      if (got > 0) return got;
      if (got == 0) return -1;  // the server closed the connection
      if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
      const int ready = WaitFor(socket_, false, waitMs);
      if (ready <= 0) return ready;
    }
  }

 private:
  SOCKET socket_;
};

// A non-blocking connect to one address within `waitMs`; INVALID_SOCKET on failure.
SOCKET ConnectOne(const addrinfo& address, uint32_t waitMs) {
  SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  u_long nonBlocking = 1;
  bool connected = ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
  if (connected &&
      connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
    connected = WSAGetLastError() == WSAEWOULDBLOCK && WaitFor(s, true, waitMs) == 1;
    int error = 0;
    int size = sizeof error;
    if (connected) {
      connected =
          getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
          error == 0;
    }
  }
  if (!connected) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  // Frames are small and each waits for its answer: no coalescing delay.
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  // Every segment acknowledged at once: a server that holds small sends back until their
  // acknowledgement (Nagle) would otherwise wait out the delayed one. Best effort: older
  // systems do not know the request.
  DWORD everySegment = 1;
  DWORD returned = 0;
  WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0, &returned,
           nullptr, nullptr);
  return s;
}

class WinsockConnector final : public NetworkConnector {
 public:
  NetworkConnection* Connect(const NetworkPortName& name, uint32_t timeoutMs) override {
    if (!WinsockStarted()) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.host, name.service, &hints, &found) != 0) return nullptr;
    const DWORD start = GetTickCount();
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
      const DWORD spent = GetTickCount() - start;
      if (spent >= timeoutMs) break;
      s = ConnectOne(*a, timeoutMs - spent);
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) return nullptr;
    // No exception may leave the library: out of memory is a failed open.
    NetworkConnection* connection = new (std::nothrow) TcpConnection(s);
    if (connection == nullptr) closesocket(s);
    return connection;
  }

  uint32_t NowMs() override { return GetTickCount(); }

  // From the process environment as it is now (not the C runtime's copy made at start-up).
  bool ConfiguredName(int portNumber, char* name, size_t capacity) override {
    char variable[kVariableSize];
    if (!FormatComVariableName(portNumber, variable, sizeof variable)) return false;
    const DWORD length = GetEnvironmentVariableA(variable, name, static_cast<DWORD>(capacity));
    return length > 0 && length < capacity;
  }
};

NetworkSerialPorts& Ports() {
  static WinsockConnector connector;
  static NetworkSerialPorts ports(CommPorts(), connector);
  return ports;
}

}  // namespace

SerialPorts& NamedSerialPorts() {
  return Ports();
}

bool ReleaseNetworkPort(OsHandle handle) {
  return Ports().Release(handle);
}

}  // namespace morvex::os::win32
