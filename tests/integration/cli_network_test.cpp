// The tool with serial ports behind a serial server: the name and the reason in its errors
// and in `morvex devices`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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
  EXPECT_NE(run.out.find("COM1 (" + listening.Name("rfc2217://") + ")"), std::string::npos)
      << run.out;
  const ToolRun refused = Morvex(refusing.Name("tcp://"), {"devices"});
  EXPECT_NE(refused.out.find("COM1 (" + refusing.Name("tcp://") + ": connection refused"),
            std::string::npos)
      << refused.out;
}

}  // namespace
