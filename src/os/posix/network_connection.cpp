// Network serial ports on POSIX: TCP sockets, every wait a poll() with the time left.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "os/network_serial.h"
#include "os/posix/posix_backends.h"
#include "os/serial_names.h"

namespace morvex::os::posix {
namespace {

constexpr size_t kVariableSize = 32;

uint32_t NowMsOfMonotonic() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

int PollWaitOf(uint32_t waitMs) {
  if (waitMs == kNetworkWaitForever) return -1;
  return waitMs > INT_MAX ? INT_MAX : static_cast<int>(waitMs);
}

// Fd 0 is never handed out as an open handle.
int MoveOffZero(int fd) {
  if (fd != 0) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  ::close(fd);
  return moved;
}

// Waits for `events` on `fd` at most `waitMs`: 1 ready, 0 the time ran out, -1 failed.
int WaitFor(int fd, short events, uint32_t waitMs) {
  const uint32_t start = NowMsOfMonotonic();
  for (;;) {
    pollfd wait{fd, events, 0};
    uint32_t left = waitMs;
    if (waitMs != kNetworkWaitForever) {
      const uint32_t spent = NowMsOfMonotonic() - start;
      left = spent >= waitMs ? 0 : waitMs - spent;
    }
    const int ready = ::poll(&wait, 1, PollWaitOf(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (wait.revents & POLLNVAL) != 0) return -1;
    return ready == 0 ? 0 : 1;
  }
}

class TcpConnection final : public NetworkConnection {
 public:
  explicit TcpConnection(int fd) : fd_(fd) {}
  ~TcpConnection() override { ::close(fd_); }

  OsHandle Handle() const override { return fd_; }

  int Send(const uint8_t* bytes, size_t length, uint32_t waitMs) override {
    for (;;) {
      const ssize_t put = ::send(fd_, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) return static_cast<int>(put);
      if (put < 0 && errno == EINTR) continue;
      if (put == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
      const int ready = WaitFor(fd_, POLLOUT, waitMs);
      if (ready <= 0) return ready;
    }
  }

  int Receive(uint8_t* buffer, size_t capacity, uint32_t waitMs) override {
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
      if (got > 0) {
        // Acknowledged at once: a server that holds small sends back until their
        // acknowledgement (Nagle) would otherwise wait out the delayed one, 40 ms a time.
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        return static_cast<int>(got);
      }
      if (got == 0) return -1;  // the server closed the connection
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      const int ready = WaitFor(fd_, POLLIN, waitMs);
      if (ready <= 0) return ready;
    }
  }

 private:
  int fd_;
};

// A non-blocking connect to one address, within `waitMs`. The socket, or -1.
int ConnectOne(const addrinfo& address, uint32_t waitMs) {
  const int fd = MoveOffZero(::socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (fd < 0) return -1;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    int error = errno;
    if (error == EINPROGRESS) {
      socklen_t size = sizeof error;
      error = WaitFor(fd, POLLOUT, waitMs) == 1 &&
                      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                  ? error
                  : ETIMEDOUT;
    }
    if (error != 0) {
      ::close(fd);
      return -1;
    }
  }
  // Frames are small and each waits for its answer: no coalescing delay.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return fd;
}

class PosixConnector final : public NetworkConnector {
 public:
  NetworkConnection* Connect(const NetworkPortName& name, uint32_t timeoutMs) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.host, name.service, &hints, &found) != 0) return nullptr;
    const uint32_t start = NowMsOfMonotonic();
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
      const uint32_t spent = NowMsOfMonotonic() - start;
      if (spent >= timeoutMs) break;
      fd = ConnectOne(*a, timeoutMs - spent);
    }
    freeaddrinfo(found);
    if (fd < 0) return nullptr;
    // No exception may leave the library: out of memory is a failed open.
    NetworkConnection* connection = new (std::nothrow) TcpConnection(fd);
    if (connection == nullptr) ::close(fd);
    return connection;
  }

  uint32_t NowMs() override { return NowMsOfMonotonic(); }

  bool ConfiguredName(int portNumber, char* name, size_t capacity) override {
    char variable[kVariableSize];
    if (!FormatComVariableName(portNumber, variable, sizeof variable)) return false;
    const char* set = std::getenv(variable);
    if (set == nullptr || *set == '\0') return false;
    const int written = std::snprintf(name, capacity, "%s", set);
    return written > 0 && static_cast<size_t>(written) < capacity;
  }
};

NetworkSerialPorts& Ports() {
  static PosixConnector connector;
  static NetworkSerialPorts ports(TtySerialPorts(), connector);
  return ports;
}

}  // namespace

SerialPorts& NamedSerialPorts() {
  return Ports();
}

bool ReleaseNetworkPort(OsHandle handle) {
  return Ports().Release(handle);
}

}  // namespace morvex::os::posix
