// The library writes its trace to standard error as code page 936 bytes, converted only for a
// UTF-8 locale. On a terminal of another character set (the C locale, Latin-1) those bytes are
// noise, so standard error passes through a small child process that converts them; files and
// pipes keep the library's bytes as they are.
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr size_t kChunkSize = 8192;  // more than a packet's trace text, written at once

pid_t gRelay = -1;

// Whether the library's trace can be shown as it is: a UTF-8 locale (the library converts for
// it) or one of the Chinese code pages it is written in.
bool TraceShowsAsItIs(const char* charset) {
  return std::strcmp(charset, "UTF-8") == 0 || std::strncmp(charset, "GB", 2) == 0 ||
         std::strcmp(charset, "CP936") == 0;
}

void WriteAllTo(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// The child: every chunk converted, "\r\n" made "\n", until the tool's end closes the pipe.
[[noreturn]] void Relay(int from, int terminal) {
  char chunk[kChunkSize + 1];
  char shown[2 * kChunkSize + 1];
  for (;;) {
    const ssize_t got = read(from, chunk, kChunkSize);
    if (got <= 0) _exit(0);
    size_t kept = 0;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\r' && i + 1 < got && chunk[i + 1] == '\n') continue;
      if (chunk[i] != '\0') chunk[kept++] = chunk[i];
    }
    chunk[kept] = '\0';
    StatusTextForTerminal(chunk, shown, sizeof shown);
    WriteAllTo(terminal, shown, std::strlen(shown));
  }
}

void EndRelay() {
  if (gRelay < 0) return;
  // Closing our end of the pipe lets the relay write what it holds and stop.
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0) {
    dup2(devNull, STDERR_FILENO);
    close(devNull);
  }
  waitpid(gRelay, nullptr, 0);
  gRelay = -1;
}

}  // namespace

void RelayTraceForTerminal() {
  if (gRelay >= 0 || !StderrIsTerminal() || TraceShowsAsItIs(nl_langinfo(CODESET))) return;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return;
  const int terminal = dup(STDERR_FILENO);
  if (terminal < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(terminal);
    return;
  }
  if (child == 0) {
    // Ctrl-C is the tool's to handle; the relay lives until the tool's last byte is shown.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    close(pipeEnds[1]);
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
    }
    Relay(pipeEnds[0], terminal);
  }
  close(pipeEnds[0]);
  close(terminal);
  dup2(pipeEnds[1], STDERR_FILENO);
  close(pipeEnds[1]);
  gRelay = child;
  std::atexit(EndRelay);
}

}  // namespace morvex::cli
