// Enrolment and verification on one module, run by its worker thread. Captures are polled
// (an empty sensor answers at once), so a stop request takes effect within one poll period
// rather than after one of the module's own long finger waits; a module that keeps failing
// them ends the action after a few answers.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "module_session.h"

namespace morvexd {

// What a procedure tells the Device while it runs (called on the worker thread).
struct ProcedureEvents {
  std::function<void(const std::string& status)> progress;  // a status with done = false
  std::function<void(bool needed, bool present)> finger;    // the two finger properties
};

struct ProcedureResult {
  bool stopped = false;  // the stop flag was seen; nothing more is reported
  bool linkLost = false;
  bool faulty = false;       // the module answers but keeps failing captures
  bool otherModule = false;  // the module answering is not the one the records belong to
  std::string why;           // for the log when the action ends early
  std::string status;        // the final status (done = true); empty when stopped or stored
  int slot = -1;             // enrolment: where the template went; verification: the match
};

// Two captures with a lift between, a duplicate search after the first, a merge, and a store
// into a free slot that no record names (`recordedSlots`), once the module is proven to be
// `moduleId`. A hit on `replacingSlot` (the template this one replaces, -1 for none) is no
// duplicate. A failed merge starts again.
ProcedureResult EnrolFinger(ModuleSession* session, const std::string& moduleId,
                            const std::vector<int>& recordedSlots, int replacingSlot,
                            const std::atomic<bool>& stop, const ProcedureEvents& events);

// One capture compared with each of `slots` (loaded and matched one by one); a match counts
// only once the module is proven to be `moduleId`.
ProcedureResult VerifyFinger(ModuleSession* session, const std::string& moduleId,
                             const std::vector<int>& slots, const std::atomic<bool>& stop,
                             const ProcedureEvents& events);

// Deletes each slot; returns the slots the module deleted. Stops at a lost link.
std::vector<int> DeleteSlots(ModuleSession* session, const std::vector<int>& slots);

}  // namespace morvexd
