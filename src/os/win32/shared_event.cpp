#include "os/win32/shared_event.h"

namespace morvex::os::win32 {
namespace {

// Made on first use, closed when the library is unloaded.
INIT_ONCE gEventOnce = INIT_ONCE_STATIC_INIT;
HANDLE gEvent = nullptr;
SRWLOCK gEventLock = SRWLOCK_INIT;

BOOL CALLBACK CreateSharedEvent(PINIT_ONCE, PVOID, PVOID*) {
  gEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return TRUE;
}

struct EventCloser {
  ~EventCloser() {
    if (gEvent != nullptr) CloseHandle(gEvent);
  }
} gEventCloser;

HANDLE SharedEvent() {
  InitOnceExecuteOnce(&gEventOnce, CreateSharedEvent, nullptr, nullptr);
  return gEvent;
}

class EventLock {
 public:
  EventLock() { AcquireSRWLockExclusive(&gEventLock); }
  ~EventLock() { ReleaseSRWLockExclusive(&gEventLock); }
  EventLock(const EventLock&) = delete;
  EventLock& operator=(const EventLock&) = delete;
};

}  // namespace

bool RunOnSharedEvent(IssueRequest issue, CancelRequest cancel, void* context, uint32_t waitMs) {
  EventLock lock;
  const HANDLE event = SharedEvent();
  if (event == nullptr) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  const Issued issued = issue(&overlapped, context);
  if (issued == Issued::kDone) return true;
  if (WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0) return true;
  // The record lives on this stack, and the event goes to the next request: a request given
  // up on must be over first.
  if (issued == Issued::kPending) cancel(&overlapped, context);
  return false;
}

}  // namespace morvex::os::win32
