// The one thread that owns a module's handle: jobs run on it one after another, so calls on
// the handle never overlap, while the main loop keeps answering D-Bus.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "module_session.h"

namespace morvexd {

class ModuleWorker {
 public:
  using Job = std::function<void(ModuleSession* session)>;

  explicit ModuleWorker(const ModuleConfig& config);
  ~ModuleWorker();  // StopWithin without a limit, then closes the handle
  ModuleWorker(const ModuleWorker&) = delete;
  ModuleWorker& operator=(const ModuleWorker&) = delete;

  void Post(Job job);

  // How long the library call now running on the worker has lasted, ms; 0 between calls.
  int64_t CallRunningMs() const;

  // Drops the queued jobs and waits up to `limitMs` for the running one; false when it is
  // still inside a call to a module that does not answer (the thread cannot be joined then).
  bool StopWithin(int limitMs);

 private:
  void Run();

  ModuleSession session_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool quit_ = false;
  bool finished_ = false;
  std::condition_variable finishedChanged_;
  std::thread thread_;
};

// Runs `task` on the main loop's thread (from any thread).
void RunOnMain(std::function<void()> task);

}  // namespace morvexd
