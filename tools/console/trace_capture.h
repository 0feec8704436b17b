// The library's trace on Linux goes to standard error, with no way to hand it a sink through
// the public header. The console takes its own standard error: file descriptor 2 becomes a
// pipe that a thread reads, packets go to the traffic log and any other text to the real
// standard error, which the console's own messages use directly.
#pragma once

#include <cstdio>
#include <thread>

#include "traffic_log.h"

namespace morvex::console {

class TraceCapture {
 public:
  explicit TraceCapture(TrafficLog* log) : log_(log) {}
  ~TraceCapture() { Stop(); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // False (standard error left alone) when the pipe cannot be made.
  bool Start();
  // Gives file descriptor 2 back and waits until the reader has taken everything.
  void Stop();

  // The real standard error (stderr until Start).
  std::FILE* RealStderr() const { return realStderr_ != nullptr ? realStderr_ : stderr; }

 private:
  void Read(int fd);

  TrafficLog* log_;
  std::FILE* realStderr_ = nullptr;
  int savedFd_ = -1;
  std::thread reader_;
};

}  // namespace morvex::console
