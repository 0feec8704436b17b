/*
 * Runs ser2net as a child process that offers one serial device on two loopback ports, one raw TCP
 * and one RFC 2217. The constructor writes a configuration into a fresh folder and calls Start,
 * which forks and polls until both ports listen. Stop keeps the configuration and the ports, so a
 * later Start brings the converter back under the same names. A positive pid_ marks a child that
 * is held, and Start, Stop, Pause and Resume all check it first.
 */
#include "ser2net_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace morvex::test {
namespace {

constexpr int kStartWaitMs = 10000;
constexpr int kStopWaitMs = 5000;
constexpr int kStepMs = 20;

// Split because the nanoseconds must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
void PauseMs(int ms) {
  const timespec step{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&step, nullptr);
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A loopback port nobody listens on now.
int FreePort() {
  // Binding to port 0 makes the kernel choose; closing the socket frees the port for ser2net. A
  // failure returns 0, which Start refuses.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Whether a socket listens on loopback port `port`. Read from the kernel's table rather than
// tried: a connection, even closed at once, makes ser2net open the device and can leave the
// next session of the other port without it.
bool Listens(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  // The table holds addresses and ports in hex, and state 0A is listening: port 4000 is sought as
  // "0100007F:0FA0 00000000:0000 0A".
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X 00000000:0000 0A", port);
  while (std::getline(table, line)) {
    if (line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string Ser2netProgram() {
  for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

Ser2netProcess::Ser2netProcess(const std::string& device, const std::string& rawLine) {
  char folder[] = "/tmp/morvex-ser2net-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  config_ = std::string(folder) + "/ser2net.yaml";
  pidFile_ = std::string(folder) + "/ser2net.pid";
  rawPort_ = FreePort();
  rfc2217Port_ = FreePort();
  std::ofstream yaml(config_);
  yaml << "connection: &morvexraw\n"
       << "  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
       << "  connector: serialdev," << device << "," << rawLine << ",local\n"
       << "connection: &morvexrfc2217\n"
       << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217Port_ << "\n"
       << "  connector: serialdev," << device << ",9600n81,local\n";
  // Flushes the text to disk before the child reads it.
  yaml.close();
  Start();
}

Ser2netProcess::~Ser2netProcess() {
  // The child goes first, then its files, since rmdir removes only an empty folder.
  Stop();
  std::remove(config_.c_str());
  std::remove(pidFile_.c_str());
  std::remove((config_ + ".log").c_str());
  const std::string folder = config_.substr(0, config_.rfind('/'));
  rmdir(folder.c_str());
}

std::string Ser2netProcess::RawName() const {
  return "tcp://127.0.0.1:" + std::to_string(rawPort_);
}

std::string Ser2netProcess::Rfc2217Name() const {
  return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_);
}

bool Ser2netProcess::Start() {
  const std::string program = Ser2netProgram();
  if (program.empty() || pid_ > 0 || rawPort_ == 0 || rfc2217Port_ == 0) return false;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Kills ser2net when the thread that forked it ends, so a crashed test leaves none behind. The
    // parent check covers a parent that died before this call took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int log =
        open((config_ + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log >= 0) {
      // The copies do not inherit close-on-exec, so they survive execl while the original
      // descriptor closes.
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    // -n: stay in the foreground; -u: no UUCP lock files; a pid file of its own.
    execl(program.c_str(), program.c_str(), "-n", "-u", "-c", config_.c_str(), "-P",
          pidFile_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) return false;
  for (int waited = 0; waited < kStartWaitMs; waited += kStepMs) {
    if (Listens(rawPort_) && Listens(rfc2217Port_)) return true;
    // A child that has already exited ends the wait early.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    PauseMs(kStepMs);
  }
  Stop();
  return false;
}

void Ser2netProcess::Stop() {
  if (pid_ <= 0) return;
  // A paused child would not act on SIGTERM until continued.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  int status = 0;
  for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; waited += kStepMs) {
    // After about 5 s of polling the child is killed outright, and the blocking wait reaps it.
    if (waited >= kStopWaitMs) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    PauseMs(kStepMs);
  }
  // Lets Start fork again and makes a second Stop do nothing.
  pid_ = -1;
}

void Ser2netProcess::Pause() {
  // The kernel keeps a stopped process's connections open, so the peer meets silence and not a
  // close.
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void Ser2netProcess::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

}  // namespace morvex::test
