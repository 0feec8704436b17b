// Firmware: a data image sent to an address in the module as a job, its progress bar fed by
// the library's progress callback. The page confirms first; the request must say so.
#include "http_helpers.h"

namespace morvex::console {
namespace {

// Takes a posted image through confirmation, target, option and size checks before asking for the
// module's lease, so a request refused by them never occupies the module. The lease then moves
// into a background job and the reply carries just the job's id. RunDownload works inside that
// job: it takes the link from the lease the job holds and reports through the job's step, progress
// and returned JSON.
constexpr size_t kLargestImage = 16 * 1024 * 1024;

struct Download {
  unsigned int target = 0;
  int option = 0;
  bool acked = false;  // the module's acknowledged variant
  std::string data;
};

void ShowPosition(void* context, int position) {
  static_cast<JobContext*>(context)->Progress(position);
}

nlohmann::json RunDownload(const Console& console, JobContext& job, const Download& download) {
  const ModuleLink link = job.ModuleLease().Link();
  job.Step("Sending " + std::to_string(download.data.size()) + " bytes to 0x" +
           AddressText(download.target));
  job.Progress(0);
  // ShowPosition casts this context pointer back to a JobContext, so the two must keep agreeing on
  // the type. The struct lives on this stack frame and is valid until RunDownload returns.
  MorvexProgress progress{ShowPosition, &job};
  // Both functions must keep the same signature, since one call passes the same arguments to
  // whichever is chosen.
  const auto send = download.acked ? KelDownElfDataX : KelDownElfData;
  const int status = send(link.handle, link.address, download.target,
                          reinterpret_cast<const unsigned char*>(download.data.data()),
                          static_cast<int>(download.data.size()), download.option, &progress);
  if (status != 0) return StatusFailure(console, "firmware download", status);
  return {{"result", {{"bytes", download.data.size()}, {"target", AddressText(download.target)}}}};
}

}  // namespace

void AddFirmwareRoutes(HttpServer& server, Console& console) {
  server.Post("/api/firmware", [&console](const HttpRequest& request, HttpResponse& response) {
    if (request.Param("confirm") != "1")
      return SendError(response, kHttpBadRequest, "a firmware download needs a confirmation");
    Download download;
    if (!ParseHex32(request.Param("target"), &download.target))
      return SendError(response, kHttpBadRequest, "the target address must be 8 hex digits");
    long option = 0;
    if (!ParseNumber(request.Param("option"), 0, 255, &option))
      return SendError(response, kHttpBadRequest, "the option must be 0 to 255");
    download.option = static_cast<int>(option);
    download.acked = request.Param("acked") == "1";
    if (request.body.empty() || request.body.size() > kLargestImage)
      return SendError(response, kHttpBadRequest, "the image must hold 1 byte to 16 MiB");
    download.data = request.body;
    Lease lease = BeginOperation(console, response, "a firmware download");
    if (!lease.Held()) return;
    const int id = console.jobs.Start(
        "firmware", std::move(lease),
        [&console, download](JobContext& job) { return RunDownload(console, job, download); });
    SendJson(response, {{"job", id}});
  });
}

}  // namespace morvex::console
