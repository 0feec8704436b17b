// Operations with a person at the sensor, run as jobs: guided enrolment (place, lift, place
// again), verifying a slot and searching the library, each result with its score. The page
// follows a job through /api/job.
#include <chrono>
#include <thread>

#include "http_helpers.h"
#include "library_view.h"

namespace morvex::console {
namespace {

constexpr int kNoFinger = 0x02;
constexpr int kNoMatch = 0x08;
constexpr int kNothingFound = 0x09;
constexpr int kFirstBuffer = 1;
constexpr int kSecondBuffer = 2;
constexpr int kPollMs = 150;
constexpr int kFingerWaitSeconds = 60;
constexpr int kLargestSlot = 65535;  // template numbers go out as 16 bits

// How a wait at the sensor ended, when not with the finger as wanted.
enum class Wait { kDone, kCancelled, kTimedOut, kFailed };

// Captures until the sensor shows the finger (present) or none (!present). *status: the
// failed capture's status.
Wait WaitAtSensor(JobContext& job, const ModuleLink& link, bool present, int* status) {
  // The steady clock keeps the limit independent of changes to the system time. The limit is
  // tested after a capture, so the sensor is asked at least once unless the job was already
  // cancelled.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kFingerWaitSeconds);
  for (;;) {
    if (job.Cancelled()) return Wait::kCancelled;
    *status = KelGetImage(link.handle, link.address);
    // "No finger" is an ordinary answer while polling; any other nonzero status ends the wait and
    // is left in *status for the message.
    if (*status != 0 && *status != kNoFinger) return Wait::kFailed;
    // A capture that succeeds means a finger is there. Waiting for a finger, status 0 ends the
    // loop; waiting for it to lift, 0 keeps polling and kNoFinger (2) ends it, because (2 == 0) ==
    // false holds.
    if ((*status == 0) == present) return Wait::kDone;
    if (std::chrono::steady_clock::now() >= end) return Wait::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

// Meant for a wait that did not end in kDone. `status` matters only for kFailed, which takes the
// default branch; `present` only chooses the wording of a timeout.
nlohmann::json WaitOutcome(const Console& console, Wait wait, int status, bool present) {
  switch (wait) {
    case Wait::kCancelled:
      return {{"error", "cancelled"}, {"cancelled", true}};
    case Wait::kTimedOut:
      return {{"error", present
                            ? "no finger came within " + std::to_string(kFingerWaitSeconds) + " s"
                            : "the finger was not lifted within " +
                                  std::to_string(kFingerWaitSeconds) + " s"}};
    default:
      return StatusFailure(console, "capture", status);
  }
}

// Waits for the finger, shows its image, then extracts its features into `buffer`; {} when
// done.
nlohmann::json TakeFinger(Console& console, JobContext& job, const ModuleLink& link, int buffer,
                          const std::string& prompt) {
  job.Step(prompt);
  int status = 0;
  const Wait wait = WaitAtSensor(job, link, true, &status);
  if (wait != Wait::kDone) return WaitOutcome(console, wait, status, true);
  status = UploadImage(console, link);
  if (status != 0) return StatusFailure(console, "image upload", status);
  {
    std::lock_guard<std::mutex> lock(console.image.mutex);
    job.Captured(console.image.number);
  }
  status = KelGenChar(link.handle, link.address, buffer);
  if (status != 0) return StatusFailure(console, "feature extraction", status);
  return {};
}

nlohmann::json Enrol(Console& console, JobContext& job, int wanted, bool force) {
  const ModuleLink link = job.ModuleLease().Link();
  job.Step("Reading the library");
  LibrarySlots slots;
  int status = ReadLibrarySlots(link.handle, link.address, &slots);
  if (status != 0) return StatusFailure(console, "reading the library", status);
  int slot = wanted;
  if (slot < 0) {
    slot = slots.FirstFree();
    if (slot < 0) return {{"error", "the library is full"}};
  } else if (static_cast<unsigned int>(slot) >= slots.size) {
    return {{"error", "slot " + std::to_string(slot) + " is outside the library (slots 0 to " +
                          std::to_string(slots.size - 1) + ")"}};
  } else if (slots.Used(slot) && !force) {
    return {{"error", "slot " + std::to_string(slot) + " already holds a template"},
            {"occupied", slot}};
  }
  nlohmann::json failure =
      TakeFinger(console, job, link, kFirstBuffer, "Place a finger on the sensor");
  if (!failure.empty()) return failure;
  int found = 0, score = 0;
  status = KelSearch(link.handle, link.address, kFirstBuffer, 0, static_cast<int>(slots.size),
                     &found, &score);
  if (status == 0 &&
      !job.Ask("This finger is already enrolled in slot " + std::to_string(found) + " (score " +
               std::to_string(score) + "). Enrol it again in slot " + std::to_string(slot) + "?"))
    return {{"error", "not enrolled: the finger is already in slot " + std::to_string(found)},
            {"known", found}};
  job.Step("Lift the finger");
  const Wait lifted = WaitAtSensor(job, link, false, &status);
  if (lifted != Wait::kDone) return WaitOutcome(console, lifted, status, false);
  failure = TakeFinger(console, job, link, kSecondBuffer, "Place the same finger again");
  if (!failure.empty()) return failure;
  job.Step("Making the template");
  status = KelRegModule(link.handle, link.address);
  if (status != 0) return StatusFailure(console, "merging the two captures", status);
  status = KelStoreChar(link.handle, link.address, kFirstBuffer, slot);
  if (status != 0) return StatusFailure(console, "storing the template", status);
  return {{"result", {{"slot", slot}}}};
}

nlohmann::json Verify(Console& console, JobContext& job, int slot) {
  const ModuleLink link = job.ModuleLease().Link();
  LibrarySlots slots;
  int status = ReadLibrarySlots(link.handle, link.address, &slots);
  if (status != 0) return StatusFailure(console, "reading the library", status);
  if (!slots.Used(slot)) return {{"error", "slot " + std::to_string(slot) + " holds no template"}};
  nlohmann::json failure =
      TakeFinger(console, job, link, kFirstBuffer, "Place a finger on the sensor");
  if (!failure.empty()) return failure;
  status = KelLoadChar(link.handle, link.address, kSecondBuffer, slot);
  if (status != 0) return StatusFailure(console, "loading the template", status);
  int score = 0;
  status = KelMatch(link.handle, link.address, &score);
  if (status != 0 && status != kNoMatch) return StatusFailure(console, "match", status);
  return {{"result", {{"slot", slot}, {"match", status == 0}, {"score", score}}}};
}

nlohmann::json Search(Console& console, JobContext& job) {
  const ModuleLink link = job.ModuleLease().Link();
  Parameters parameters;
  int status = ReadParameters(link.handle, link.address, &parameters);
  if (status != 0) return StatusFailure(console, "reading the library size", status);
  nlohmann::json failure =
      TakeFinger(console, job, link, kFirstBuffer, "Place a finger on the sensor");
  if (!failure.empty()) return failure;
  int found = 0, score = 0;
  status = KelSearch(link.handle, link.address, kFirstBuffer, 0,
                     static_cast<int>(LibrarySize(parameters)), &found, &score);
  if (status == kNothingFound) return {{"result", {{"match", false}, {"score", score}}}};
  if (status != 0) return StatusFailure(console, "search", status);
  return {{"result", {{"match", true}, {"slot", found}, {"score", score}}}};
}

void StartJob(Console& console, HttpResponse& response, const std::string& kind,
              const std::string& operation, JobBody body) {
  Lease lease = BeginOperation(console, response, operation);
  if (!lease.Held()) return;
  const int id = console.jobs.Start(kind, std::move(lease), std::move(body));
  SendJson(response, {{"job", id}});
}

}  // namespace

void AddFingerRoutes(HttpServer& server, Console& console) {
  server.Post("/api/enrol", [&console](const HttpRequest& request, HttpResponse& response) {
    nlohmann::json body;
    if (!JsonBody(request, response, &body)) return;
    BodyFields fields(body);
    // No slot: the first free one. The library's own size is checked by the job.
    const int slot = static_cast<int>(fields.Integer("slot", 0, kLargestSlot, -1));
    const bool force = fields.Boolean("force", false);
    if (Refused(fields, response)) return;
    StartJob(console, response, "enrol", "an enrolment",
             [&console, slot, force](JobContext& job) { return Enrol(console, job, slot, force); });
  });

  server.Post(R"(/api/library/(\d+)/verify)", [&console](const HttpRequest& request,
                                                         HttpResponse& response) {
    long slot = 0;
    if (!ParseNumber(request.matches[1], 0, kLargestSlot, &slot))
      return SendError(response, kHttpBadRequest, "no such slot");
    StartJob(console, response, "verify", "verifying a finger", [&console, slot](JobContext& job) {
      return Verify(console, job, static_cast<int>(slot));
    });
  });

  server.Post("/api/search", [&console](const HttpRequest&, HttpResponse& response) {
    StartJob(console, response, "search", "a search",
             [&console](JobContext& job) { return Search(console, job); });
  });

  server.Get("/api/job", [&console](const HttpRequest&, HttpResponse& response) {
    SendJson(response, console.jobs.View());
  });

  server.Post("/api/job/cancel", [&console](const HttpRequest&, HttpResponse& response) {
    console.jobs.Cancel();
    SendJson(response, {{"cancelling", true}});
  });

  server.Post("/api/job/answer", [&console](const HttpRequest& request, HttpResponse& response) {
    nlohmann::json body;
    if (!JsonBody(request, response, &body)) return;
    BodyFields fields(body);
    const bool yes = fields.Boolean("yes", false);
    if (Refused(fields, response)) return;
    if (!console.jobs.Answer(yes))
      return SendError(response, kHttpConflict, "no question is waiting");
    SendJson(response, {{"answered", true}});
  });
}

}  // namespace morvex::console
