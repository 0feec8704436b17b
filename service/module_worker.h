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
  ~ModuleWorker();  // lets the running job end, drops the others, closes the handle
  ModuleWorker(const ModuleWorker&) = delete;
  ModuleWorker& operator=(const ModuleWorker&) = delete;

  void Post(Job job);

 private:
  void Run();

  ModuleSession session_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool quit_ = false;
  std::thread thread_;
};

// Runs `task` on the main loop's thread (from any thread).
void RunOnMain(std::function<void()> task);

}  // namespace morvexd
