/*
 * Runs the simulator as a child process and hands the test the path it prints. The constructor
 * forks, points the child's stdout at a pipe and waits for the first line; a start without one
 * ends in Stop(), so an empty path() means no process is left. The destructor stops whatever still
 * runs.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace morvex::test {
namespace {

constexpr int kStartWaitMs = 10000;
constexpr int kStopWaitMs = 5000;
constexpr int kStepMs = 10;

// The first line the simulator prints, or "" when none comes in time.
std::string ReadLine(int fd) {
  std::string line;
  // Only silent polls count towards the limit, so it bounds the total silence, not the time spent
  // reading.
  for (int waited = 0; waited < kStartWaitMs;) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, kStepMs) == 0) {
      waited += kStepMs;
      continue;
    }
    char c = 0;
    if (read(fd, &c, 1) != 1) return "";
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& options, const std::string& errorFile) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died before prctl took effect, no death signal would come.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    if (!errorFile.empty()) {
      const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(MORVEX_SIM_BINARY));
    for (const std::string& option : options)
      argv.push_back(const_cast<char*>(option.c_str()));
    argv.push_back(nullptr);
    execv(MORVEX_SIM_BINARY, argv.data());
    _exit(127);
  }
  // A write end left open here would hide the child's exit from ReadLine, which would then wait
  // out its ten seconds.
  close(out[1]);
  if (pid_ > 0) path_ = ReadLine(out[0]);
  close(out[0]);
  if (pid_ > 0 && path_.empty()) Stop();
}

SimProcess::~SimProcess() {
  Stop();
}

int SimProcess::Stop() {
  return StopWith(SIGTERM);
}

int SimProcess::StopWith(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int status = 0;
  for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; waited += kStepMs) {
    if (waited >= kStopWaitMs) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    const timespec step{0, kStepMs * 1000000L};
    nanosleep(&step, nullptr);
  }
  // A second stop, such as the destructor's, now returns -1 and signals no reused pid.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace morvex::test
