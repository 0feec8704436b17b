/*
 * Diverts file descriptor 2 into a pipe and sorts what arrives there on a reader thread. Start
 * saves the real standard error before replacing it, Read runs until the pipe ends, and Stop
 * undoes the swap and joins the thread. savedFd_ also tells whether a capture runs: it is -1 when
 * none does, which lets a second Stop return at once.
 */
#include "trace_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace morvex::console {

bool TraceCapture::Start() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  // The minimum of 3 keeps the copy clear of the standard descriptors 0 to 2.
  savedFd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (savedFd_ < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    if (savedFd_ >= 0) ::close(savedFd_);
    savedFd_ = -1;
    return false;
  }
  ::close(ends[1]);
  std::fflush(stderr);
  realStderr_ = ::fdopen(savedFd_, "w");
  if (realStderr_ != nullptr) std::setvbuf(realStderr_, nullptr, _IOLBF, 0);
  const int readEnd = ends[0];
  reader_ = std::thread([this, readEnd] { Read(readEnd); });
  return true;
}

void TraceCapture::Stop() {
  if (savedFd_ < 0) return;
  // Flushed while descriptor 2 is still the pipe, so buffered text reaches the reader instead of
  // bypassing it.
  std::fflush(stderr);
  // Putting the real standard error back closes the pipe's last write end: the reader ends.
  ::dup2(savedFd_, STDERR_FILENO);
  if (reader_.joinable()) reader_.join();
  if (realStderr_ != nullptr) std::fclose(realStderr_);
  realStderr_ = nullptr;
  savedFd_ = -1;
}

void TraceCapture::Read(int fd) {
  TraceParser parser;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::vector<TracedPacket> packets;
    std::string other;
    parser.Feed(chunk, static_cast<size_t>(got), &packets, &other);
    if (!packets.empty()) log_->Add(std::move(packets));
    if (!other.empty()) {
      std::fwrite(other.data(), 1, other.size(), RealStderr());
      std::fflush(RealStderr());
    }
  }
  ::close(fd);
}

}  // namespace morvex::console
