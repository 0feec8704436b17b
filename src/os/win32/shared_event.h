// The process-wide manual-reset event on which the USB driver's vendor requests complete, and
// the lock that gives it to one request and its wait at a time: requests on two handles from
// two threads would otherwise reset and take each other's completion.
#pragma once

#include <windows.h>

#include <cstdint>

namespace morvex::os::win32 {

enum class Issued {
  kDone,     // completed at once
  kPending,  // under way; the event is signalled when it completes
  kRefused,  // failed at once; the event stays as it is
};

// Starts the request with `overlapped`, whose event is the shared one, already reset.
using IssueRequest = Issued (*)(OVERLAPPED* overlapped, void* context);
// Ends a pending request that its wait gave up on; returns once the request is over.
using CancelRequest = void (*)(OVERLAPPED* overlapped, void* context);

// Runs one request on the shared event, under the lock. True when it completed at once or the
// event was signalled within `waitMs` (whatever the request's own outcome); false otherwise,
// also when the event could not be made. A refused request waits out `waitMs` as well.
bool RunOnSharedEvent(IssueRequest issue, CancelRequest cancel, void* context, uint32_t waitMs);

}  // namespace morvex::os::win32
