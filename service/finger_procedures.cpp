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
constexpr int kMaxMergeAttempts = 3;
// Captures answered with an error, in a row, before the module counts as faulty.
constexpr int kMaxFailedCaptures = 5;
constexpr unsigned char kGetImage = 0x01;

enum class Wait { kDone, kStopped, kLinkLost, kFaulty };

// One capture. On the serial link it goes out as a raw frame, whose answer the library waits
// 8 s for, not the 160 s of its own finger wait: an empty sensor answers at once, so a lost
// answer costs one short wait, not an action.
int Capture(ModuleSession* session) {
  const unsigned int address = session->config.address;
  if (session->config.linkType != DEVICE_COM)
    return Command(session, [&] { return KelGetImage(session->handle, address); });
  const unsigned int length = 3;  // the opcode and the checksum
  const unsigned int sum = PID_COMMAND + length + kGetImage;
  const unsigned char frame[] = {0xEF,
                                 0x01,
                                 static_cast<unsigned char>(address >> 24),
                                 static_cast<unsigned char>(address >> 16),
                                 static_cast<unsigned char>(address >> 8),
                                 static_cast<unsigned char>(address),
                                 PID_COMMAND,
                                 0,
                                 static_cast<unsigned char>(length),
                                 kGetImage,
                                 static_cast<unsigned char>(sum >> 8),
                                 static_cast<unsigned char>(sum)};
  return Command(session, [&] {
    return Kel_SB(session->handle, address, frame, static_cast<int>(sizeof frame), nullptr, nullptr,
                  1);
  });
}

struct Poll {
  Wait wait = Wait::kDone;
  std::string why;
};

Poll Faulty(int status) {
  return Poll{Wait::kFaulty, "the module failed " + std::to_string(kMaxFailedCaptures) +
                                 " captures in a row (" + std::to_string(status) + ": " +
                                 StatusText(status) + ")"};
}

Poll LinkGone(const char* what, int status) {
  return Poll{Wait::kLinkLost,
              std::string(what) + ": " + std::to_string(status) + " (" + StatusText(status) + ")"};
}

// Polls captures until one ends with `wanted` (0: an image; kNoFinger: the sensor is empty).
// An answer other than those two is a failed capture.
Poll PollCaptures(ModuleSession* session, int wanted, const std::atomic<bool>& stop) {
  int failed = 0;
  while (!stop) {
    const int status = Capture(session);
    if (status == wanted) return Poll{};
    if (LinkLost(status)) return LinkGone("no answer to a capture", status);
    if (status != 0 && status != kNoFinger) {
      if (++failed >= kMaxFailedCaptures) return Faulty(status);
    } else {
      failed = 0;
    }
    std::this_thread::sleep_for(kPollPeriod);
  }
  return Poll{Wait::kStopped, ""};
}

Poll WaitForFinger(ModuleSession* session, const std::atomic<bool>& stop,
                   const ProcedureEvents& events) {
  events.finger(true, false);
  const Poll poll = PollCaptures(session, 0, stop);
  if (poll.wait == Wait::kDone) events.finger(false, true);
  return poll;
}

Poll WaitForLift(ModuleSession* session, const std::atomic<bool>& stop,
                 const ProcedureEvents& events) {
  const Poll poll = PollCaptures(session, kNoFinger, stop);
  if (poll.wait == Wait::kDone) events.finger(false, false);
  return poll;
}

ProcedureResult Ended(const Poll& poll) {
  ProcedureResult result;
  result.stopped = poll.wait == Wait::kStopped;
  result.linkLost = poll.wait == Wait::kLinkLost;
  result.faulty = poll.wait == Wait::kFaulty;
  result.why = poll.why;
  return result;
}

ProcedureResult Final(const std::string& status) {
  ProcedureResult result;
  result.status = status;
  return result;
}

ProcedureResult LostLink(const char* what, int status) {
  return Ended(LinkGone(what, status));
}

ProcedureResult NotProven(Proof proof) {
  ProcedureResult result;
  if (proof == Proof::kOther) {
    result.otherModule = true;
    result.why = "the module answering is not the one the records belong to";
  } else {
    result.linkLost = true;
    result.why = "no answer when the module's identifier was read again";
  }
  return result;
}

// Captures until the features go into `buffer`; poor captures ask for another scan.
Poll CaptureFeatures(ModuleSession* session, int buffer, const char* retryStatus,
                     const std::atomic<bool>& stop, const ProcedureEvents& events) {
  for (;;) {
    Poll poll = WaitForFinger(session, stop, events);
    if (poll.wait != Wait::kDone) return poll;
    const int status = Command(
        session, [&] { return KelGenChar(session->handle, session->config.address, buffer); });
    if (status == 0) return poll;
    if (LinkLost(status)) return LinkGone("no answer to a feature extraction", status);
    events.progress(retryStatus);
    poll = WaitForLift(session, stop, events);
    if (poll.wait != Wait::kDone) return poll;
  }
}

enum class Duplicate { kNone, kFound, kLinkLost, kFailed };

// Searches the library for the features in buffer 1. A hit counts only on a slot that a
// record names and that is not the one being replaced (no other template is anyone's print),
// so the search goes on after any other hit.
Duplicate SearchDuplicate(ModuleSession* session, const std::vector<int>& recordedSlots,
                          int replacingSlot) {
  int first = 0;
  while (first < session->librarySize) {
    int found = -1;
    const int status = Command(session, [&] {
      return KelSearch(session->handle, session->config.address, 1, first,
                       session->librarySize - first, &found, nullptr);
    });
    if (status == kNotFound) return Duplicate::kNone;
    if (LinkLost(status)) return Duplicate::kLinkLost;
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

ProcedureResult EnrolFinger(ModuleSession* session, const std::string& moduleId,
                            const std::vector<int>& recordedSlots, int replacingSlot,
                            const std::atomic<bool>& stop, const ProcedureEvents& events) {
  const unsigned int address = session->config.address;
  for (int attempt = 0; attempt < kMaxMergeAttempts; ++attempt) {
    Poll poll = CaptureFeatures(session, 1, "enroll-retry-scan", stop, events);
    if (poll.wait != Wait::kDone) return Ended(poll);
    const Duplicate duplicate = SearchDuplicate(session, recordedSlots, replacingSlot);
    if (duplicate == Duplicate::kLinkLost) return LostLink("no answer to a search", -2);
    if (duplicate == Duplicate::kFound) return Final("enroll-duplicate");
    if (duplicate == Duplicate::kFailed) return Final("enroll-unknown-error");
    events.progress("enroll-stage-passed");
    poll = WaitForLift(session, stop, events);
    if (poll.wait != Wait::kDone) return Ended(poll);
    poll = CaptureFeatures(session, 2, "enroll-retry-scan", stop, events);
    if (poll.wait != Wait::kDone) return Ended(poll);
    int status = Command(session, [&] { return KelRegModule(session->handle, address); });
    if (LinkLost(status)) return LostLink("no answer to the merge", status);
    if (status != 0) {
      // The two captures were not one finger: start over from the first.
      events.progress("enroll-retry-scan");
      poll = WaitForLift(session, stop, events);
      if (poll.wait != Wait::kDone) return Ended(poll);
      continue;
    }
    const int slot = FreeSlot(session, recordedSlots, &status);
    if (LinkLost(status)) return LostLink("no answer to the index table", status);
    if (status != 0) return Final("enroll-unknown-error");
    if (slot < 0) return Final("enroll-data-full");
    if (stop) return Ended(Poll{Wait::kStopped, ""});
    // The template goes only to the module the records belong to.
    const Proof proof = ProveModule(session, moduleId);
    if (proof != Proof::kSame) return NotProven(proof);
    status = Command(session, [&] { return KelStoreChar(session->handle, address, 1, slot); });
    if (LinkLost(status)) return LostLink("no answer to the store", status);
    if (status == kLibraryFull) return Final("enroll-data-full");
    if (status != 0) return Final("enroll-unknown-error");
    ProcedureResult stored;
    stored.slot = slot;
    return stored;
  }
  return Final("enroll-failed");
}

ProcedureResult VerifyFinger(ModuleSession* session, const std::string& moduleId,
                             const std::vector<int>& slots, const std::atomic<bool>& stop,
                             const ProcedureEvents& events) {
  const unsigned int address = session->config.address;
  const Poll poll = CaptureFeatures(session, 1, "verify-retry-scan", stop, events);
  if (poll.wait != Wait::kDone) return Ended(poll);
  for (int slot : slots) {
    if (stop) return Ended(Poll{Wait::kStopped, ""});
    int status = Command(session, [&] { return KelLoadChar(session->handle, address, 2, slot); });
    if (LinkLost(status)) return LostLink("no answer to a template load", status);
    if (status != 0) continue;  // the template is gone: it cannot match
    status = Command(session, [&] { return KelMatch(session->handle, address, nullptr); });
    if (LinkLost(status)) return LostLink("no answer to a match", status);
    if (status != 0) continue;
    // A swapped module holding another finger in this slot would say yes too: the match
    // counts only from the module the records belong to.
    const Proof proof = ProveModule(session, moduleId);
    if (proof != Proof::kSame) return NotProven(proof);
    ProcedureResult matched = Final("verify-match");
    matched.slot = slot;
    return matched;
  }
  return Final("verify-no-match");
}

std::vector<int> DeleteSlots(ModuleSession* session, const std::vector<int>& slots) {
  std::vector<int> deleted;
  for (int slot : slots) {
    const int status = Command(
        session, [&] { return KelDelChar(session->handle, session->config.address, slot, 1); });
    if (LinkLost(status)) break;
    if (status == 0) deleted.push_back(slot);
  }
  return deleted;
}

}  // namespace morvexd
