// Commands that need a finger on the sensor: enrol, verify, search, match and the module's own
// automatic enrolment and search. Each first checks that the module answers and that its
// arguments fit the library, so nobody presses a finger for a command that cannot succeed.
#include <cstdio>

#include "command_table.h"
#include "exit_codes.h"
#include "finger_wait.h"
#include "library_slots.h"
#include "output.h"

namespace morvex::cli {
namespace {

// This status and the next are answers, not faults: the Show functions turn them into a "no match"
// result with kExitNoMatch, while other nonzero statuses go to ReportFailure.
constexpr int kNoMatch = 0x08;
constexpr int kNothingFound = 0x09;
constexpr int kFirstBuffer = 1;
constexpr int kSecondBuffer = 2;
// The virtual module reads the second automatic-enrolment value as the number of captures;
// the first and last are not used.
constexpr int kAutoEnrolValue1 = 0;
constexpr int kAutoEnrolCaptures = 2;
constexpr int kAutoEnrolValue3 = 0;
// Marks a count that was not given. SearchRange replaces it with a real count, so it does not
// reach the library calls.
constexpr int kWholeLibrary = -1;

bool Json(const Session& session) {
  return session.options != nullptr && session.options->json;
}

bool Forced(const Session& session) {
  return session.options != nullptr && session.options->force;
}

// First slot and count of a search: the arguments, or the library from FIRST on; checked
// against the library size.
int SearchRange(const Session& session, const Values& values, const char* command, int* first,
                int* count) {
  // Asking the module for its size comes first, as both the default count and the range check
  // depend on it.
  unsigned int size = 0;
  const int exitCode = CheckModuleAnswers(session, &size);
  if (exitCode != kExitOk) return exitCode;
  *first = values.given > 0 ? static_cast<int>(values.number[0]) : 0;
  *count = values.given > 1 ? static_cast<int>(values.number[1]) : kWholeLibrary;
  // The default runs to the end of the library: size 1000 and first slot 200 give 800. When the
  // first slot is already past the end, the count is 1, since the subtraction would give zero or a
  // negative number, which turns huge in the unsigned cast below. The range check then sees the
  // bad slot itself.
  if (*count == kWholeLibrary)
    *count = *first < static_cast<int>(size) ? static_cast<int>(size) - *first : 1;
  const bool fits = SlotsInLibrary(command, static_cast<unsigned int>(*first),
                                   static_cast<unsigned int>(*count), size);
  return fits ? kExitOk : kExitUsage;
}

// Shared by the plain and the automatic search. found and score are printed only for status 0;
// `what` names the step in a failure message.
int ShowSearchResult(const Session& session, const char* what, int status, int found, int score) {
  if (status == kNothingFound) {
    std::printf(Json(session) ? "{\"match\":false}\n" : "no match\n");
    return kExitNoMatch;
  }
  if (status != 0) return ReportFailure(what, status);
  // Both formats take the same two integers in the same order; a change to one must keep them
  // matching.
  std::printf(
      Json(session) ? "{\"match\":true,\"slot\":%d,\"score\":%d}\n" : "found slot %d, score %d\n",
      found, score);
  return kExitOk;
}

// Unlike a search without a hit, a failed comparison still prints its score.
int ShowMatchResult(const Session& session, int status, int score) {
  if (status == kNoMatch) {
    std::printf(Json(session) ? "{\"match\":false,\"score\":%d}\n" : "no match, score %d\n", score);
    return kExitNoMatch;
  }
  if (status != 0) return ReportFailure("match", status);
  std::printf(Json(session) ? "{\"match\":true,\"score\":%d}\n" : "match, score %d\n", score);
  return kExitOk;
}

// The slot to enrol into: the argument when it is free (or --force), else the first free one.
// *size: the library's.
int EnrolmentSlot(const Session& session, const Values& values, int* slot, unsigned int* size) {
  // The view is read before any finger is asked for, so a full library or an occupied slot ends
  // the command early.
  LibraryView view;
  const int exitCode = ReadLibraryView(session, &view);
  if (exitCode != kExitOk) return exitCode;
  *size = view.size;
  if (values.given == 0) {
    *slot = FirstFreeSlot(view);
    // A negative result means that no slot is free. --force does not help here, because it only
    // permits replacing a slot named by the user.
    if (*slot >= 0) return kExitOk;
    ReportError("enrol: the library is full (%u templates)\n", view.size);
    return kExitKept;
  }
  *slot = static_cast<int>(values.number[0]);
  // The range is checked before SlotUsed is asked about the slot.
  if (!SlotsInLibrary("enrol", static_cast<unsigned int>(*slot), 1, view.size)) return kExitUsage;
  if (SlotUsed(view, static_cast<unsigned int>(*slot)) && !Forced(session)) {
    ReportError("enrol: slot %d already holds a template; add --force to replace it\n", *slot);
    return kExitKept;
  }
  return kExitOk;
}

// A warning when the first capture already matches a stored template. Only a warning: a
// failed search here does not stop the enrolment.
void WarnOfKnownFinger(const Session& session, unsigned int size) {
  int found = 0, score = 0;
  MarkExchange();
  // Covers the whole library, from slot 0 for `size` slots, using the features the first capture
  // left in buffer 1.
  const int status = KelSearch(session.handle, session.address, kFirstBuffer, 0,
                               static_cast<int>(size), &found, &score);
  if (status == 0)
    ReportError("warning: this finger already matches slot %d (score %d)\n", found, score);
}

}  // namespace

// Picks the slot, captures into buffers 1 and 2 with a lift between, merges them and stores the
// result. Nothing is stored unless every earlier step succeeded; the search for a known finger is
// the one step whose outcome is ignored.
int RunEnrol(const Session& session, const Values& values) {
  int slot = 0;
  unsigned int size = 0;
  int exitCode = EnrolmentSlot(session, values, &slot, &size);
  if (exitCode != kExitOk) return exitCode;
  exitCode = CaptureInto(session, kFirstBuffer, "Place a finger on the sensor.");
  if (exitCode != kExitOk) return exitCode;
  WarnOfKnownFinger(session, size);
  // Without the lift, the second capture could succeed at once on the finger still lying there,
  // giving two images of one placement.
  exitCode = WaitForLift(session);
  if (exitCode != kExitOk) return exitCode;
  exitCode = CaptureInto(session, kSecondBuffer, "Place the same finger again.");
  if (exitCode != kExitOk) return exitCode;
  MarkExchange();
  int status = KelRegModule(session.handle, session.address);
  if (status != 0) return ReportFailure("merging the captures", status);
  std::fprintf(stderr, "template made\n");
  MarkExchange();
  // The merged template is taken from the first buffer; the slot was settled before the captures.
  status = KelStoreChar(session.handle, session.address, kFirstBuffer, slot);
  if (status != 0) return ReportFailure("storing the template", status);
  std::printf(Json(session) ? "{\"slot\":%d}\n" : "enrolled in slot %d\n", slot);
  return kExitOk;
}

// Compares one live capture with one stored template: the finger goes into buffer 1, the template
// into buffer 2, and KelMatch is given no buffer numbers. The argument is read without looking at
// `given`, so the command's row must require it.
int RunVerify(const Session& session, const Values& values) {
  const int slot = static_cast<int>(values.number[0]);
  LibraryView view;
  int exitCode = ReadLibraryView(session, &view);
  if (exitCode != kExitOk) return exitCode;
  if (!SlotsInLibrary("verify", static_cast<unsigned int>(slot), 1, view.size)) return kExitUsage;
  // An empty slot ends with kExitKept before anyone is asked for a finger, so it is not mistaken
  // for a finger that does not match.
  if (!SlotUsed(view, static_cast<unsigned int>(slot))) {
    ReportError("verify: slot %d holds no template\n", slot);
    return kExitKept;
  }
  exitCode = CaptureInto(session, kFirstBuffer, "Place a finger on the sensor.");
  if (exitCode != kExitOk) return exitCode;
  MarkExchange();
  // Loaded after the capture, into the buffer that the capture did not use.
  int status = KelLoadChar(session.handle, session.address, kSecondBuffer, slot);
  if (status != 0) return ReportFailure("loading the template", status);
  int score = 0;
  MarkExchange();
  status = KelMatch(session.handle, session.address, &score);
  return ShowMatchResult(session, status, score);
}

// The range is settled before the prompt, so a bad argument costs no finger press. A single
// capture is then looked up in `count` slots from `first` on.
int RunSearch(const Session& session, const Values& values) {
  int first = 0, count = 0;
  int exitCode = SearchRange(session, values, "search", &first, &count);
  if (exitCode != kExitOk) return exitCode;
  exitCode = CaptureInto(session, kFirstBuffer, "Place a finger on the sensor.");
  if (exitCode != kExitOk) return exitCode;
  int found = 0, score = 0;
  MarkExchange();
  const int status =
      KelSearch(session.handle, session.address, kFirstBuffer, first, count, &found, &score);
  return ShowSearchResult(session, "search", status, found, score);
}

// Compares two fresh captures with each other; no stored template takes part.
int RunMatch(const Session& session, const Values&) {
  unsigned int size = 0;
  // The size is not used afterwards; the call is made to learn that the module answers before a
  // finger is asked for.
  int exitCode = CheckModuleAnswers(session, &size);
  if (exitCode != kExitOk) return exitCode;
  exitCode = CaptureInto(session, kFirstBuffer, "Place a finger on the sensor.");
  if (exitCode != kExitOk) return exitCode;
  exitCode = WaitForLift(session);
  if (exitCode != kExitOk) return exitCode;
  exitCode = CaptureInto(session, kSecondBuffer, "Place a finger again.");
  if (exitCode != kExitOk) return exitCode;
  int score = 0;
  MarkExchange();
  const int status = KelMatch(session.handle, session.address, &score);
  return ShowMatchResult(session, status, score);
}

// Uses the same slot rules as RunEnrol, but leaves captures, merging and storing to one library
// call, so there is no warning about a known finger.
int RunAutoEnrol(const Session& session, const Values& values) {
  int slot = 0;
  unsigned int size = 0;
  const int exitCode = EnrolmentSlot(session, values, &slot, &size);
  if (exitCode != kExitOk) return exitCode;
  int status = 0;
  // Two results come back: `waited` tells whether a finger came in time, `status` what the module
  // last answered. The first must be checked before the second, because after a timeout the status
  // is only "no finger".
  const int waited = WhileModuleWaits(
      session, "Place a finger on the sensor, twice, as the module asks.",
      [&] {
        // The whole procedure is run again when it answers "no finger" and time is left, each time
        // with the same slot.
        return KelAutoLogin(session.handle, session.address, kAutoEnrolValue1, kAutoEnrolCaptures,
                            slot, kAutoEnrolValue3);
      },
      &status);
  if (waited != kExitOk) return waited;
  if (status != 0) return ReportFailure("automatic enrolment", status);
  std::printf(Json(session) ? "{\"slot\":%d}\n" : "enrolled in slot %d\n", slot);
  return kExitOk;
}

int RunAutoSearch(const Session& session, const Values& values) {
  int first = 0, count = 0;
  const int exitCode = SearchRange(session, values, "auto-search", &first, &count);
  if (exitCode != kExitOk) return exitCode;
  int found = 0, score = 0, status = 0;
  // The lambda fills found and score by reference, so after several tries they belong to the last
  // one, as `status` does.
  const int waited = WhileModuleWaits(
      session, "Place a finger on the sensor.",
      [&] {
        return KelAutoSearch(session.handle, session.address, kFirstBuffer, first, count, &found,
                             &score);
      },
      &status);
  if (waited != kExitOk) return waited;
  return ShowSearchResult(session, "automatic search", status, found, score);
}

}  // namespace morvex::cli
