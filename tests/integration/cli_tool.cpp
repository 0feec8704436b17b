#include "cli_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace morvex::test {
namespace {

// The monotonic clock is used because setting the system time would distort an elapsed time.
long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// dup2 leaves the three standard streams open across execv, while the close-on-exec originals
// vanish. If execv fails, _exit ends the child with 127 without running the test program's exit
// handlers.
[[noreturn]] void ExecInChild(const char* binary, const std::vector<std::string>& arguments,
                              const ToolSetup& setup, int out, int err, int in) {
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  dup2(in, STDIN_FILENO);
  // An empty path removes the variable, so a value from the developer's own shell cannot leak into
  // the run.
  if (setup.com1.empty()) {
    unsetenv("MORVEX_COM1");
  } else {
    setenv("MORVEX_COM1", setup.com1.c_str(), 1);
  }
  setenv("LC_ALL", setup.locale.c_str(), 1);
  std::vector<char*> argv{const_cast<char*>(binary)};
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(binary, argv.data());
  _exit(127);
}

}  // namespace

ToolRun RunProgram(const char* binary, const std::vector<std::string>& arguments,
                   const ToolSetup& setup) {
  ToolRun run;
  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
    return run;
  const int terminal = setup.stdinTerminal ? posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (terminal >= 0 && (grantpt(terminal) != 0 || unlockpt(terminal) != 0)) return run;
  // A terminal for stderr: its far end is read instead of the pipe.
  int errTerminal = -1;
  int errSide = -1;
  if (setup.stderrTerminal) {
    errTerminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (errTerminal < 0 || grantpt(errTerminal) != 0 || unlockpt(errTerminal) != 0) return run;
    errSide = open(ptsname(errTerminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (errSide < 0 || tcgetattr(errSide, &raw) != 0) return run;
    cfmakeraw(&raw);
    tcsetattr(errSide, TCSANOW, &raw);
  }
  const long long start = NowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    int stdoutFd = out[1];
    if (!setup.stdoutFile.empty()) stdoutFd = open(setup.stdoutFile.c_str(), O_WRONLY);
    const int stdinFd = terminal >= 0 ? open(ptsname(terminal), O_RDWR | O_NOCTTY) : in[0];
    ExecInChild(binary, arguments, setup, stdoutFd, errSide >= 0 ? errSide : err[1], stdinFd);
  }
  close(out[1]);
  close(err[1]);
  if (errSide >= 0) {
    close(errSide);
    close(err[0]);
    err[0] = errTerminal;  // ends with EIO once every copy of the far end is closed
  }
  close(in[0]);
  if (!setup.stdinText.empty() &&
      write(in[1], setup.stdinText.data(), setup.stdinText.size()) < 0) {
    ADD_FAILURE() << "cannot write stdin";
  }
  close(in[1]);
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  for (int open = 2; open > 0;) {
    if (poll(streams, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[512];
      const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        texts[i]->append(chunk, static_cast<size_t>(got));
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  if (terminal >= 0) close(terminal);
  run.elapsedMs = NowMs() - start;
  return run;
}

ToolRun Morvex(const std::string& line, const std::vector<std::string>& arguments,
               const char* locale) {
  ToolSetup setup;
  setup.com1 = line;
  setup.locale = locale;
  return RunProgram(MORVEX_BINARY, arguments, setup);
}

std::unique_ptr<SimProcess> StartSim(const std::vector<std::string>& options,
                                     const std::string& errorFile) {
  auto sim = std::make_unique<SimProcess>(options, errorFile);
  EXPECT_FALSE(sim->path().empty()) << "morvex-sim did not start";
  return sim;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/morvex-cli-XXXXXX";
  if (mkdtemp(pattern) != nullptr) path_ = pattern;
  EXPECT_FALSE(path_.empty());
}

TempDir::~TempDir() {
  // The overload with an error code keeps remove_all from throwing in a destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

int Occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  // Moving on by one character counts overlaps too: "aa" occurs twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

bool Before(const std::string& text, const std::string& first, const std::string& second) {
  const size_t a = text.find(first);
  // The search starts at the first text, so an earlier copy of the second does no harm: in "b a
  // b", a counts as before b.
  const size_t b = text.find(second, a == std::string::npos ? 0 : a);
  return a != std::string::npos && b != std::string::npos;
}

}  // namespace morvex::test
