/*
 * Runs the work on a second thread and uses the timed wait for that thread's end as the clock for
 * redrawing the line.
 */
#include <windows.h>

#include <io.h>

#include <cstdio>

#include "progress_line.h"

namespace morvex::cli {
namespace {

constexpr DWORD kTickMs = 250;

struct Job {
  Work work;
  void* context;
  int result;
};

DWORD WINAPI RunJob(LPVOID argument) {
  Job* job = static_cast<Job*>(argument);
  job->result = job->work(job->context);
  return 0;
}

double SecondsSince(ULONGLONG startMs) {
  return static_cast<double>(GetTickCount64() - startMs) / 1000.0;
}

}  // namespace

int RunWithProgressLine(const char* label, Work work, void* context) {
  if (!_isatty(_fileno(stderr))) return work(context);
  Job job{work, context, 0};
  HANDLE thread = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
  // Without a thread the transfer still runs, only without its line.
  if (thread == nullptr) return work(context);
  const ULONGLONG start = GetTickCount64();
  // The first line appears after 250 ms, so shorter work shows just the closing one. A finished
  // wait means the thread has ended, so its result is complete and job may leave the stack.
  while (WaitForSingleObject(thread, kTickMs) == WAIT_TIMEOUT) {
    std::fprintf(stderr, "\r%s: %.1f s", label, SecondsSince(start));
    std::fflush(stderr);
  }
  CloseHandle(thread);
  std::fprintf(stderr, "\r%s: %.1f s, done\n", label, SecondsSince(start));
  return job.result;
}

}  // namespace morvex::cli
