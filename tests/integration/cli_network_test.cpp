// The tool with serial ports behind a serial server: the name and the reason in its errors
// and in `morvex devices`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cli_tool.h"

namespace {

using morvex::test::Morvex;
using morvex::test::ToolRun;

// A loopback socket that listens (connections are taken by the kernel, never answered), or
// with `listen` false one bound but closed again: a port that refuses.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (listening) {
      listen(fd_, 4);
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  std::string Name(const char* scheme) const {
    return std::string(scheme) + "127.0.0.1:" + std::to_string(port_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(MorvexToolNetworkPorts, AnOpenErrorNamesThePortAndTheReason) {
  const LoopbackPort refusing(false);
  const struct {
    std::string device;
    std::string reason;
  } cases[] = {
      {refusing.Name("tcp://"), "connection refused by 127.0.0.1"},
      {refusing.Name("rfc2217://"), "connection refused by 127.0.0.1"},
      {"rfc2217://127.0.0.1", "not a network port name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const ToolRun run = Morvex("", {"--device", c.device, "echo"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("cannot open COM1 (" + c.device + "): " + c.reason), std::string::npos)
        << run.err;
  }
}

TEST(MorvexToolNetworkPorts, DevicesListsNetworkPortsWithTheirState) {
  const LoopbackPort refusing(false);
  const LoopbackPort listening(true);
  const ToolRun run = Morvex(listening.Name("rfc2217://"), {"devices"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("COM1 (" + listening.Name("rfc2217://") + ": reachable)"),
            std::string::npos)
      << run.out;
  const ToolRun refused = Morvex(refusing.Name("tcp://"), {"devices"});
  EXPECT_NE(refused.out.find("COM1 (" + refusing.Name("tcp://") + ": connection refused"),
            std::string::npos)
      << refused.out;
}

// A serial server whose device is in use: it takes each connection, says so, and hangs up, as
// ser2net does.
class RefusingServer {
 public:
  static constexpr char kWords[] = "Port's device already in use";

  RefusingServer() : port_(true) {
    answering_ = std::thread([this] {
      while (!stop_) {
        const int client = accept(port_.fd(), nullptr, nullptr);
        if (client < 0) continue;
        const std::string text = std::string(kWords) + "\r\n";
        if (send(client, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
          // the client left first
        }
        close(client);
      }
    });
  }
  ~RefusingServer() {
    stop_ = true;
    shutdown(port_.fd(), SHUT_RDWR);  // ends the accept
    answering_.join();
  }
  std::string Name(const char* scheme) const { return port_.Name(scheme); }

 private:
  LoopbackPort port_;
  std::atomic<bool> stop_{false};
  std::thread answering_;
};

TEST(MorvexToolNetworkPorts, AServersRefusalIsReportedInItsOwnWords) {
  const RefusingServer server;
  const std::string says = "the serial server says \"" + std::string(RefusingServer::kWords) + "\"";
  for (const char* scheme : {"tcp://", "rfc2217://"}) {
    const std::string device = server.Name(scheme);
    SCOPED_TRACE(device);
    const ToolRun run = Morvex(device, {"echo"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(device), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("damaged answer"), std::string::npos) << run.err;
    const ToolRun devices = Morvex(device, {"devices"});
    EXPECT_NE(devices.out.find("COM1 (" + device + ": " + says + ")"), std::string::npos)
        << devices.out;
  }
}

// A Telnet server that answers the first bytes of each connection with its script, says
// nothing else, and keeps the connection until the client leaves.
class ScriptedTelnetServer {
 public:
  explicit ScriptedTelnetServer(std::vector<unsigned char> answer)
      : answer_(std::move(answer)), port_(true) {
    serving_ = std::thread([this] {
      while (!stop_) {
        const int client = accept(port_.fd(), nullptr, nullptr);
        if (client < 0) continue;
        Serve(client);
        close(client);
      }
    });
  }
  ~ScriptedTelnetServer() {
    stop_ = true;
    shutdown(port_.fd(), SHUT_RDWR);  // ends the accept
    serving_.join();
  }
  std::string Name(const char* scheme) const { return port_.Name(scheme); }

 private:
  void Serve(int client) {
    bool answered = false;
    while (!stop_) {
      pollfd wait{client, POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      unsigned char bytes[256];
      if (recv(client, bytes, sizeof bytes, 0) <= 0) return;  // the client left
      if (!answered) {
        answered = send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(answer_.size());
      }
    }
  }

  std::vector<unsigned char> answer_;
  LoopbackPort port_;
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

TEST(MorvexToolNetworkPorts, AServerThatRefusesTheTelnetOptionsIsNamed) {
  const struct {
    const char* what;
    std::vector<unsigned char> answer;
    std::string reason;  // after HOST:PORT
  } cases[] = {
      {"DONT and WONT BINARY, DO COM-PORT-OPTION",
       {0xFF, 0xFE, 0x00, 0xFF, 0xFC, 0x00, 0xFF, 0xFD, 0x2C},
       " refuses Telnet binary mode (RFC 856), which the serial line needs: set the server's port "
       "to binary"},
      {"binary agreed, DONT COM-PORT-OPTION",
       {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFE, 0x2C},
       " refuses the COM-PORT-OPTION (RFC 2217): if it is a raw TCP port, use tcp://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScriptedTelnetServer server(c.answer);
    const std::string device = server.Name("rfc2217://");
    const ToolRun run = Morvex(device, {"echo"});
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find("cannot open COM1 (" + device + "): " + server.Name("") + c.reason),
              std::string::npos)
        << run.err;
  }
}

// Raw TCP runs at the server's speed: a failure names none. (A suite of the slow tests: the
// library waits its 8 s.)
TEST(MorvexWaits, NoSpeedIsClaimedOverRawTcp) {
  const LoopbackPort silent(true);  // takes the connection, never answers
  const ToolRun run = Morvex(silent.Name("tcp://"), {"echo"});
  EXPECT_EQ(run.exitCode, 5) << run.err;
  EXPECT_NE(run.err.find("no answer within "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("bit/s"), std::string::npos) << run.err;
}

}  // namespace
