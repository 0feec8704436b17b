// Commands that need a finger on the sensor: enrol, search, match and the module's own
// automatic enrolment and search.
#include <cstdio>

#include "command_table.h"
#include "exit_codes.h"
#include "output.h"
#include "parameter_table.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr int kNoFinger = 0x02;
constexpr int kNoMatch = 0x08;
constexpr int kNothingFound = 0x09;
constexpr int kPollMs = 100;
constexpr int kFirstBuffer = 1;
constexpr int kSecondBuffer = 2;
// The virtual module reads the second automatic-enrolment value as the number of captures;
// the first and last are not used.
constexpr int kAutoEnrolValue1 = 0;
constexpr int kAutoEnrolCaptures = 2;
constexpr int kAutoEnrolValue3 = 0;

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Captures an image, asking again while the sensor is empty, and extracts its features into
// `buffer`.
int CaptureInto(const Session& session, int buffer, const char* prompt) {
  Say(prompt);
  int status = kNoFinger;
  for (int waited = 0;; waited += kPollMs) {
    status = KelGetImage(session.handle, session.address);
    if (status != kNoFinger || waited >= kFingerWaitSeconds * 1000) break;
    PauseMs(kPollMs);
  }
  if (status != 0) return ReportFailure("capture", status);
  status = KelGenChar(session.handle, session.address, buffer);
  if (status != 0) return ReportFailure("feature extraction", status);
  std::printf("capture %d: image taken, features extracted\n", buffer);
  return kExitOk;
}

// First slot and count of a search: the arguments, or the whole library from FIRST.
int SearchRange(const Session& session, const Values& values, int* first, int* count) {
  *first = values.given > 0 ? static_cast<int>(values.number[0]) : 0;
  if (values.given > 1) {
    *count = static_cast<int>(values.number[1]);
    return kExitOk;
  }
  unsigned int slots = 0;
  const int status = ReadLibrarySize(session, &slots);
  if (status != 0) return ReportFailure("parameter table", status);
  *count = *first < static_cast<int>(slots) ? static_cast<int>(slots) - *first : 0;
  return kExitOk;
}

int ShowSearchResult(const char* what, int status, int found, int score) {
  if (status == kNothingFound) {
    Say("no match");
    return kExitNoMatch;
  }
  if (status != 0) return ReportFailure(what, status);
  std::printf("found slot %d, score %d\n", found, score);
  return kExitOk;
}

}  // namespace

int RunEnrol(const Session& session, const Values& values) {
  const int slot = static_cast<int>(values.number[0]);
  int exitCode = CaptureInto(session, kFirstBuffer, "Place a finger on the sensor.");
  if (exitCode != kExitOk) return exitCode;
  exitCode = CaptureInto(session, kSecondBuffer, "Place the same finger again.");
  if (exitCode != kExitOk) return exitCode;
  int status = KelRegModule(session.handle, session.address);
  if (status != 0) return ReportFailure("merging the captures", status);
  Say("template made");
  status = KelStoreChar(session.handle, session.address, kFirstBuffer, slot);
  if (status != 0) return ReportFailure("storing the template", status);
  std::printf("enrolled in slot %d\n", slot);
  return kExitOk;
}

int RunSearch(const Session& session, const Values& values) {
  int first = 0, count = 0;
  int exitCode = SearchRange(session, values, &first, &count);
  if (exitCode != kExitOk) return exitCode;
  exitCode = CaptureInto(session, kFirstBuffer, "Place a finger on the sensor.");
  if (exitCode != kExitOk) return exitCode;
  int found = 0, score = 0;
  const int status =
      KelSearch(session.handle, session.address, kFirstBuffer, first, count, &found, &score);
  return ShowSearchResult("search", status, found, score);
}

int RunMatch(const Session& session, const Values&) {
  int exitCode = CaptureInto(session, kFirstBuffer, "Place a finger on the sensor.");
  if (exitCode != kExitOk) return exitCode;
  exitCode = CaptureInto(session, kSecondBuffer, "Place a finger again.");
  if (exitCode != kExitOk) return exitCode;
  int score = 0;
  const int status = KelMatch(session.handle, session.address, &score);
  if (status == kNoMatch) {
    std::printf("no match, score %d\n", score);
    return kExitNoMatch;
  }
  if (status != 0) return ReportFailure("match", status);
  std::printf("match, score %d\n", score);
  return kExitOk;
}

int RunAutoEnrol(const Session& session, const Values& values) {
  const int slot = static_cast<int>(values.number[0]);
  Say("Place a finger on the sensor, twice, as the module asks.");
  const int status = KelAutoLogin(session.handle, session.address, kAutoEnrolValue1,
                                  kAutoEnrolCaptures, slot, kAutoEnrolValue3);
  if (status != 0) return ReportFailure("automatic enrolment", status);
  std::printf("enrolled in slot %d\n", slot);
  return kExitOk;
}

int RunAutoSearch(const Session& session, const Values& values) {
  int first = 0, count = 0;
  const int exitCode = SearchRange(session, values, &first, &count);
  if (exitCode != kExitOk) return exitCode;
  Say("Place a finger on the sensor.");
  int found = 0, score = 0;
  const int status =
      KelAutoSearch(session.handle, session.address, kFirstBuffer, first, count, &found, &score);
  return ShowSearchResult("automatic search", status, found, score);
}

}  // namespace morvex::cli
