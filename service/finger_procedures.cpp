/*
 * Drives a module through blocking library calls and turns their status codes into a final status,
 * a stored slot, or a stop or lost-link flag. Enrolment and verification both begin with
 * CaptureFeatures, which polls for a finger, extracts its features into buffer 1 or 2 of the
 * module and asks for new scans until that works. The buffers carry data from one step to the
 * next, so the order of calls matters: a search, merge, store or match works on what earlier calls
 * left there. The stop flag is looked at between library calls, so a call under way is not cut
 * short.
 */
#include "finger_procedures.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace morvexd {
namespace {

// A stop is seen within one poll period plus one command's round trip.
constexpr std::chrono::milliseconds kPollPeriod{40};
constexpr int kNoFinger = 0x02;
constexpr int kNotFound = 0x09;
constexpr int kLibraryFull = 0x1F;
// Counts failed merges only: a poor capture is retried inside CaptureFeatures without using up an
// attempt.
constexpr int kMaxMergeAttempts = 3;

enum class Wait { kDone, kStopped, kLinkLost, kPoorCapture };

// Polls captures until a finger gives an image.
Wait WaitForFinger(ModuleSession* session, const std::atomic<bool>& stop,
                   const ProcedureEvents& events) {
  events.finger(true, false);
  while (!stop) {
    const int status = KelGetImage(session->handle, session->config.address);
    if (status == 0) {
      events.finger(false, true);
      return Wait::kDone;
    }
    if (LinkLost(status)) return Wait::kLinkLost;
    // Any other status is taken as a finger that gave no usable image, so polling ends and
    // CaptureFeatures asks for another scan.
    if (status != kNoFinger) return Wait::kPoorCapture;
    std::this_thread::sleep_for(kPollPeriod);
  }
  return Wait::kStopped;
}

// Polls captures until the sensor is empty.
Wait WaitForLift(ModuleSession* session, const std::atomic<bool>& stop,
                 const ProcedureEvents& events) {
  while (!stop) {
    const int status = KelGetImage(session->handle, session->config.address);
    // Only the empty-sensor status ends the wait well: a good image and an unusable one both count
    // as a finger still resting there.
    if (status == kNoFinger) {
      events.finger(false, false);
      return Wait::kDone;
    }
    if (LinkLost(status)) return Wait::kLinkLost;
    std::this_thread::sleep_for(kPollPeriod);
  }
  return Wait::kStopped;
}

// For kStopped and kLinkLost; kDone or kPoorCapture would give a result with neither flag nor
// status set.
ProcedureResult Ended(Wait wait) {
  ProcedureResult result;
  result.stopped = wait == Wait::kStopped;
  result.linkLost = wait == Wait::kLinkLost;
  return result;
}

ProcedureResult Final(const std::string& status) {
  ProcedureResult result;
  result.status = status;
  return result;
}

ProcedureResult LostLink() {
  ProcedureResult result;
  result.linkLost = true;
  return result;
}

// Captures until the features go into `buffer`; poor captures ask for another scan.
Wait CaptureFeatures(ModuleSession* session, int buffer, const char* retryStatus,
                     const std::atomic<bool>& stop, const ProcedureEvents& events) {
  for (;;) {
    Wait wait = WaitForFinger(session, stop, events);
    if (wait == Wait::kDone) {
      const int status = KelGenChar(session->handle, session->config.address, buffer);
      if (status == 0) return Wait::kDone;
      if (LinkLost(status)) return Wait::kLinkLost;
    } else if (wait != Wait::kPoorCapture) {
      return wait;
    }
    events.progress(retryStatus);
    // Without this wait the next poll could capture the same resting finger again. The loop has no
    // attempt limit: it ends with features, a stop or a lost link.
    wait = WaitForLift(session, stop, events);
    if (wait != Wait::kDone) return wait;
  }
}

enum class Duplicate { kNone, kFound, kLinkLost, kFailed };

// Searches the library for the features in buffer 1. A hit counts only on a slot that a
// record names and that is not the one being replaced (no other template is anyone's print),
// so the search goes on after any other hit.
Duplicate SearchDuplicate(ModuleSession* session, const std::vector<int>& recordedSlots,
                          int replacingSlot) {
  int first = 0;
  // Example with 10 slots, records on 3 and 7, and 3 being replaced: a hit on 3 moves the search
  // to slots 4 to 9, and a hit on 7 there is a duplicate.
  while (first < session->librarySize) {
    int found = -1;
    const int status = KelSearch(session->handle, session->config.address, 1, first,
                                 session->librarySize - first, &found, nullptr);
    if (status == kNotFound) return Duplicate::kNone;
    if (LinkLost(status)) return Duplicate::kLinkLost;
    // A hit outside the searched range is an error; the check also makes `first` grow on each
    // pass, so the loop must end.
    if (status != 0 || found < first || found >= session->librarySize) return Duplicate::kFailed;
    if (found != replacingSlot &&
        std::find(recordedSlots.begin(), recordedSlots.end(), found) != recordedSlots.end())
      return Duplicate::kFound;
    first = found + 1;
  }
  return Duplicate::kNone;
}

// The first slot that the index table shows free and that no record names; -1 for none.
int FreeSlot(ModuleSession* session, const std::vector<int>& recordedSlots, int* status) {
  std::vector<bool> occupied;
  *status = ReadOccupiedSlots(session, &occupied);
  if (*status != 0) return -1;
  for (size_t slot = 0; slot < occupied.size(); ++slot) {
    const int id = static_cast<int>(slot);
    // Both tests are needed: a recorded slot can be empty on the module, and a new template there
    // would answer for the old record's finger.
    if (!occupied[slot] &&
        std::find(recordedSlots.begin(), recordedSlots.end(), id) == recordedSlots.end())
      return id;
  }
  return -1;
}

}  // namespace

ProcedureResult EnrolFinger(ModuleSession* session, const std::vector<int>& recordedSlots,
                            int replacingSlot, const std::atomic<bool>& stop,
                            const ProcedureEvents& events) {
  const unsigned int address = session->config.address;
  for (int attempt = 0; attempt < kMaxMergeAttempts; ++attempt) {
    Wait wait = CaptureFeatures(session, 1, "enroll-retry-scan", stop, events);
    if (wait != Wait::kDone) return Ended(wait);
    // Has to run before the merge, while buffer 1 still holds the features of the first capture
    // alone.
    const Duplicate duplicate = SearchDuplicate(session, recordedSlots, replacingSlot);
    if (duplicate == Duplicate::kLinkLost) return LostLink();
    if (duplicate == Duplicate::kFound) return Final("enroll-duplicate");
    if (duplicate == Duplicate::kFailed) return Final("enroll-unknown-error");
    events.progress("enroll-stage-passed");
    wait = WaitForLift(session, stop, events);
    if (wait != Wait::kDone) return Ended(wait);
    wait = CaptureFeatures(session, 2, "enroll-retry-scan", stop, events);
    if (wait != Wait::kDone) return Ended(wait);
    int status = KelRegModule(session->handle, address);
    if (LinkLost(status)) return LostLink();
    if (status != 0) {
      // The two captures were not one finger: start over from the first.
      events.progress("enroll-retry-scan");
      wait = WaitForLift(session, stop, events);
      if (wait != Wait::kDone) return Ended(wait);
      // Uses up one of the three attempts; after the third failed merge the loop ends with
      // "enroll-failed".
      continue;
    }
    const int slot = FreeSlot(session, recordedSlots, &status);
    if (LinkLost(status)) return LostLink();
    if (status != 0) return Final("enroll-unknown-error");
    if (slot < 0) return Final("enroll-data-full");
    // The last chance to stop without a trace: once the template is stored, the slot is returned
    // even if a stop arrives meanwhile.
    if (stop) return Ended(Wait::kStopped);
    status = KelStoreChar(session->handle, address, 1, slot);
    if (LinkLost(status)) return LostLink();
    if (status == kLibraryFull) return Final("enroll-data-full");
    if (status != 0) return Final("enroll-unknown-error");
    ProcedureResult stored;
    stored.slot = slot;
    return stored;
  }
  return Final("enroll-failed");
}

ProcedureResult VerifyFinger(ModuleSession* session, const std::vector<int>& slots,
                             const std::atomic<bool>& stop, const ProcedureEvents& events) {
  const unsigned int address = session->config.address;
  const Wait wait = CaptureFeatures(session, 1, "verify-retry-scan", stop, events);
  if (wait != Wait::kDone) return Ended(wait);
  // Buffer 1 keeps the live capture while each template in turn goes into buffer 2. With no slots
  // the answer is "verify-no-match", but only after a finger was captured.
  for (int slot : slots) {
    if (stop) return Ended(Wait::kStopped);
    int status = KelLoadChar(session->handle, address, 2, slot);
    if (LinkLost(status)) return LostLink();
    if (status != 0) continue;  // the template is gone: it cannot match
    status = KelMatch(session->handle, address, nullptr);
    if (LinkLost(status)) return LostLink();
    if (status == 0) return Final("verify-match");
  }
  return Final("verify-no-match");
}

int DeleteSlots(ModuleSession* session, const std::vector<int>& slots) {
  int first = 0;
  for (int slot : slots) {
    const int status = KelDelChar(session->handle, session->config.address, slot, 1);
    // Later slots are still tried after an ordinary failure: if the second of three deletions
    // fails, the third runs and the second's status is returned.
    if (first == 0 && status != 0) first = status;
    if (LinkLost(status)) break;
  }
  return first;
}

}  // namespace morvexd
