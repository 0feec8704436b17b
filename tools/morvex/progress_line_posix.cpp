#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "progress_line.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr long kTickNs = 250 * 1000000L;

struct Job {
  Work work;
  void* context;
  int result;
  std::atomic<bool> done;
};

double Seconds(const timespec& since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: from 5.9 s to 7.1 s gives 2 - 0.8 = 1.2.
  return static_cast<double>(now.tv_sec - since.tv_sec) +
         static_cast<double>(now.tv_nsec - since.tv_nsec) / 1e9;
}

void* RunJob(void* argument) {
  Job* job = static_cast<Job*>(argument);
  job->result = job->work(job->context);
  // Set after the result, as it ends the caller's drawing loop.
  job->done = true;
  return nullptr;
}

}  // namespace

int RunWithProgressLine(const char* label, Work work, void* context) {
  if (!StderrIsTerminal()) return work(context);
  Job job{work, context, 0, {false}};
  pthread_t thread;
  // Without a thread the transfer still runs, only without its line.
  if (pthread_create(&thread, nullptr, RunJob, &job) != 0) return work(context);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const timespec tick = {0, kTickNs};
  while (!job.done) {
    std::fprintf(stderr, "\r%s: %.1f s", label, Seconds(start));
    std::fflush(stderr);
    nanosleep(&tick, nullptr);
  }
  pthread_join(thread, nullptr);
  std::fprintf(stderr, "\r%s: %.1f s, done\n", label, Seconds(start));
  return job.result;
}

}  // namespace morvex::cli
