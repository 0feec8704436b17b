// Debian's ser2net for one test: a serial server with a configuration of its own, one raw
// TCP port and one RFC 2217 port on free loopback ports, both bridging to one device (a
// morvex-sim pty). Stopped when the object goes; it also dies with the test process.
#pragma once

#include <sys/types.h>

#include <string>

namespace morvex::test {

// The ser2net program, or "" when it is not installed.
std::string Ser2netProgram();

class Ser2netProcess {
 public:
  // `rawLine`: the line settings of the raw port ("57600n82"), which raw TCP cannot change.
  Ser2netProcess(const std::string& device, const std::string& rawLine);
  ~Ser2netProcess();
  Ser2netProcess(const Ser2netProcess&) = delete;
  Ser2netProcess& operator=(const Ser2netProcess&) = delete;

  // Whether it runs and both ports take connections.
  bool running() const { return pid_ > 0; }
  std::string RawName() const;      // tcp://127.0.0.1:PORT
  std::string Rfc2217Name() const;  // rfc2217://127.0.0.1:PORT
  int rawPort() const { return rawPort_; }

  // Ends it (SIGTERM, then SIGKILL) and waits for it.
  void Stop();
  // Starts it again on the same ports; false when it did not come up.
  bool Start();
  // Freezes and thaws it: its connections stay up but nothing moves.
  void Pause();
  void Resume();

 private:
  std::string config_;
  std::string pidFile_;
  int rawPort_ = 0;
  int rfc2217Port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace morvex::test
