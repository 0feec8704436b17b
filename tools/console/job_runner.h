// Operations that take a while (waiting for a finger, a firmware download) run as a job on a
// thread of their own, holding the module's lease, while the page asks how far they got: the
// step shown to the person at the sensor, a position 0..100, a question waiting for an
// answer, and at the end a result or a failure.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "module_session.h"

namespace morvex::console {

class JobRunner;

// What a job's body sees.
class JobContext {
 public:
  JobContext(JobRunner* runner, Lease* lease) : runner_(runner), lease_(lease) {}
  void Step(const std::string& text);
  void Progress(int position);
  // An image of the job was taken: console.image number `image`.
  void Captured(int image);
  bool Cancelled() const;
  // Shows the question and waits for the page's answer; false for "no", a cancel or no
  // answer within kAnswerSeconds.
  bool Ask(const std::string& question);
  Lease& ModuleLease() { return *lease_; }

 private:
  JobRunner* runner_;
  Lease* lease_;
};

// The body returns the job's outcome: {"result": ...} or {"error": ...}.
using JobBody = std::function<nlohmann::json(JobContext&)>;

class JobRunner {
 public:
  static constexpr int kAnswerSeconds = 120;

  ~JobRunner() { Stop(); }

  // Runs body on its thread with the lease, which is given back when the body returns.
  // The job's number.
  int Start(const std::string& kind, Lease lease, JobBody body);
  // The current (or last) job: {"id", "kind", "running", "step", "progress", "question",
  // "captures", "outcome"}; {"id": 0} before the first.
  nlohmann::json View() const;
  void Cancel();
  // False when no question waits.
  bool Answer(bool yes);
  // Cancels the job and waits for its end.
  void Stop();

 private:
  friend class JobContext;

  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::thread thread_;
  int id_ = 0;
  std::string kind_;
  bool running_ = false;
  bool cancelled_ = false;
  std::string step_;
  int progress_ = -1;
  std::vector<int> captures_;
  std::string question_;
  int answer_ = -1;  // -1 none yet, 0 no, 1 yes
  nlohmann::json outcome_;
};

}  // namespace morvex::console
