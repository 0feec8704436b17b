// The process-wide event of the USB driver's vendor requests: one request and its wait at a
// time, reset before each, and a request given up on cancelled before the next one starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "os/win32/shared_event.h"

namespace morvex::os::win32 {
namespace {

constexpr DWORD kLongWaitMs = 10000;  // never reached when the code is right

struct Probe {
  HANDLE firstInside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE sharedEvent = nullptr;
  std::atomic<bool> firstCompleted{false};
  std::atomic<bool> secondIssuedAfterFirst{false};
  std::atomic<bool> firstResult{false};
  std::atomic<bool> secondResult{false};
  int cancels = 0;
  ~Probe() { CloseHandle(firstInside); }
};

Issued IssueFirst(OVERLAPPED* overlapped, void* context) {
  auto* probe = static_cast<Probe*>(context);
  probe->sharedEvent = overlapped->hEvent;
  SetEvent(probe->firstInside);
  return Issued::kPending;  // completed later, by the test thread
}

Issued IssueSecond(OVERLAPPED*, void* context) {
  auto* probe = static_cast<Probe*>(context);
  probe->secondIssuedAfterFirst = probe->firstCompleted.load();
  return Issued::kDone;
}

void CountCancel(OVERLAPPED*, void* context) {
  ++static_cast<Probe*>(context)->cancels;
}

DWORD WINAPI RunFirst(void* context) {
  auto* probe = static_cast<Probe*>(context);
  probe->firstResult = RunOnSharedEvent(IssueFirst, CountCancel, probe, kLongWaitMs);
  return 0;
}

DWORD WINAPI RunSecond(void* context) {
  auto* probe = static_cast<Probe*>(context);
  probe->secondResult = RunOnSharedEvent(IssueSecond, CountCancel, probe, kLongWaitMs);
  return 0;
}

TEST(UsbSharedEvent, ASecondThreadsRequestWaitsUntilTheFirstOneIsOver) {
  Probe probe;
  HANDLE first = CreateThread(nullptr, 0, RunFirst, &probe, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(probe.firstInside, kLongWaitMs), WAIT_OBJECT_0);
  HANDLE second = CreateThread(nullptr, 0, RunSecond, &probe, 0, nullptr);
  // Room for the second request to overtake, were the event not taken in turn.
  Sleep(50);
  probe.firstCompleted = true;
  SetEvent(probe.sharedEvent);
  EXPECT_EQ(WaitForSingleObject(first, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, kLongWaitMs), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);
  EXPECT_TRUE(probe.firstResult);
  EXPECT_TRUE(probe.secondResult);
  EXPECT_TRUE(probe.secondIssuedAfterFirst);
  EXPECT_EQ(probe.cancels, 0);
}

TEST(UsbSharedEvent, OnlyAPendingRequestGivenUpOnIsCancelled) {
  struct Case {
    Issued issued;
    bool result;
    int cancels;
  };
  static Issued next;
  for (const Case c : {Case{Issued::kDone, true, 0}, Case{Issued::kRefused, false, 0},
                       Case{Issued::kPending, false, 1}}) {
    Probe probe;
    next = c.issued;
    const auto issue = [](OVERLAPPED*, void*) { return next; };
    EXPECT_EQ(RunOnSharedEvent(issue, CountCancel, &probe, 1), c.result);
    EXPECT_EQ(probe.cancels, c.cancels);
  }
}

TEST(UsbSharedEvent, EachRequestStartsOnTheResetEvent) {
  Probe probe;
  EXPECT_FALSE(RunOnSharedEvent(IssueFirst, CountCancel, &probe, 0));
  EXPECT_EQ(probe.cancels, 1);
  // A completion that comes late leaves the event signalled.
  SetEvent(probe.sharedEvent);
  const auto issue = [](OVERLAPPED* overlapped, void*) {
    return WaitForSingleObject(overlapped->hEvent, 0) == WAIT_TIMEOUT ? Issued::kDone
                                                                      : Issued::kRefused;
  };
  EXPECT_TRUE(RunOnSharedEvent(issue, CountCancel, &probe, 0));
}

}  // namespace
}  // namespace morvex::os::win32
