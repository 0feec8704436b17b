#include "module_worker.h"

#include <glib.h>

#include <chrono>

namespace morvexd {

ModuleWorker::ModuleWorker(const ModuleConfig& config) {
  session_.config = config;
  // Started last: the config must be in place first, and thread_ is the last member declared, so
  // Run finds the mutex, queue and flags already built.
  thread_ = std::thread([this] { Run(); });
}

ModuleWorker::~ModuleWorker() {
  StopWithin(-1);
  DisconnectModule(&session_);
}

bool ModuleWorker::StopWithin(int limitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  quit_ = true;
  jobs_.clear();
  wake_.notify_one();
  const auto done = [this] { return finished_; };
  if (limitMs < 0) {
    finishedChanged_.wait(lock, done);
  } else if (!finishedChanged_.wait_for(lock, std::chrono::milliseconds(limitMs), done)) {
    return false;
  }
  lock.unlock();
  // A second stop is allowed: after a successful StopWithin(100) the destructor's call finds
  // finished_ set and nothing left to join.
  if (thread_.joinable()) thread_.join();
  return true;
}

int64_t ModuleWorker::CallRunningMs() const {
  const int64_t started = session_.callStartedMs;
  return started == 0 ? 0 : NowMs() - started;
}

void ModuleWorker::Post(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ModuleWorker::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (quit_) {
        finished_ = true;
        finishedChanged_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Called without the lock, so Post stays quick during a slow module call and a job may itself
    // post another.
    job(&session_);
  }
}

void RunOnMain(std::function<void()> task) {
  // Always through the main loop, never run on the calling thread (which
  // g_main_context_invoke would do whenever the main loop does not hold the context).
  auto* held = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  // The context holds its own reference since the attach; the destroy callback frees the closure
  // once the source is removed.
  g_source_unref(source);
}

}  // namespace morvexd
