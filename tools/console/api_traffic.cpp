// The traffic: the packets the library traced, sent and received, and the switches.
#include "http_helpers.h"

namespace morvex::console {
namespace {

constexpr size_t kPacketsPerAnswer = 500;

}  // namespace

void AddTrafficRoutes(HttpServer& server, Console& console) {
  server.Get("/api/traffic", [&console](const HttpRequest& request, HttpResponse& response) {
    long after = 0;
    const std::string given = request.Param("after");
    if (!given.empty() && !ParseNumber(given, 0, 999999999999L, &after))
      return SendError(response, kHttpBadRequest, "after must be a packet number");
    nlohmann::json packets = nlohmann::json::array();
    // Numbers run without gaps: a gap is what the log no longer kept.
    for (const TracedPacket& packet :
         console.traffic.After(static_cast<uint64_t>(after), kPacketsPerAnswer))
      packets.push_back({{"number", packet.number},
                         {"sent", packet.sent},
                         {"label", packet.label},
                         {"length", packet.length},
                         {"hex", packet.hex},
                         {"time", packet.time}});
    SendJson(response, {{"packets", packets}, {"last", console.traffic.Last()}});
  });

  // The switches are the library's own, process-wide.
  server.Post("/api/traffic", [&console](const HttpRequest& request, HttpResponse& response) {
    nlohmann::json body;
    if (!JsonBody(request, response, &body)) return;
    BodyFields fields(body);
    const bool on = fields.Boolean("on", true);
    if (Refused(fields, response)) return;
    std::lock_guard<std::mutex> lock(console.trace.mutex);
    console.trace.on = on;
    KelEnableTestMsg(on ? 1 : 0, on ? 1 : 0);
    SendJson(response, {{"on", on}});
  });
}

}  // namespace morvex::console
