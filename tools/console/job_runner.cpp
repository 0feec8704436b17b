#include "job_runner.h"

#include <chrono>

namespace morvex::console {

void JobContext::Step(const std::string& text) {
  std::lock_guard<std::mutex> lock(runner_->mutex_);
  runner_->step_ = text;
}

void JobContext::Progress(int position) {
  std::lock_guard<std::mutex> lock(runner_->mutex_);
  runner_->progress_ = position;
}

void JobContext::Captured(int image) {
  std::lock_guard<std::mutex> lock(runner_->mutex_);
  runner_->captures_.push_back(image);
}

bool JobContext::Cancelled() const {
  std::lock_guard<std::mutex> lock(runner_->mutex_);
  return runner_->cancelled_;
}

// The wait releases the mutex, so View can show the question and Answer can store a reply
// meanwhile. The question must not be empty, since empty text marks that none waits and Answer
// would refuse the reply. A job already cancelled gets false without waiting.
bool JobContext::Ask(const std::string& question) {
  std::unique_lock<std::mutex> lock(runner_->mutex_);
  runner_->question_ = question;
  runner_->answer_ = -1;
  runner_->answered_.wait_for(lock, std::chrono::seconds(JobRunner::kAnswerSeconds),
                              [this] { return runner_->answer_ >= 0 || runner_->cancelled_; });
  // Cleared on each way out, so a reply that comes after the timeout is refused.
  runner_->question_.clear();
  return runner_->answer_ == 1 && !runner_->cancelled_;
}

int JobRunner::Start(const std::string& kind, Lease lease, JobBody body) {
  // The lease is held, so no job runs: the last thread has returned or is about to.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  ++id_;
  kind_ = kind;
  running_ = true;
  cancelled_ = false;
  step_.clear();
  progress_ = -1;
  captures_.clear();
  question_.clear();
  outcome_ = nullptr;
  thread_ = std::thread([this, lease = std::move(lease), body = std::move(body)]() mutable {
    JobContext context(this, &lease);
    nlohmann::json outcome;
    try {
      outcome = body(context);
    } catch (const std::exception& failure) {
      outcome = {{"error", std::string("the console failed: ") + failure.what()}};
    }
    // The module is free before the page can see that the job has ended.
    lease = Lease();
    std::lock_guard<std::mutex> done(mutex_);
    outcome_ = std::move(outcome);
    running_ = false;
  });
  return id_;
}

nlohmann::json JobRunner::View() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (id_ == 0) return {{"id", 0}};
  nlohmann::json view = {{"id", id_},          {"kind", kind_},         {"running", running_},
                         {"step", step_},      {"progress", progress_}, {"captures", captures_},
                         {"outcome", outcome_}};
  if (!question_.empty()) view["question"] = question_;
  return view;
}

void JobRunner::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a running job the flag stays as it is.
  if (running_) cancelled_ = true;
  answered_.notify_all();
}

bool JobRunner::Answer(bool yes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (question_.empty()) return false;
  answer_ = yes ? 1 : 0;
  answered_.notify_all();
  return true;
}

void JobRunner::Stop() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

}  // namespace morvex::console
