// The traffic: the packets the library traced, sent and received, and the switches.
#include "http_helpers.h"

namespace morvex::console {
namespace {

constexpr size_t kPacketsPerAnswer = 500;

}  // namespace

// The GET is a poll: the client names a packet number in after and gets what the traffic log
// returns for it, plus the log's Last(). Both routes run behind the credentials check that
// main.cpp installs ahead of routing.
void AddTrafficRoutes(httplib::Server& server, Console& console) {
  server.Get("/api/traffic",
             [&console](const httplib::Request& request, httplib::Response& response) {
               long after = 0;
               const std::string given = request.get_param_value("after");
               // A missing after reads as an empty string and keeps the 0 set above, so a first
               // poll needs no parameter. The upper bound is twelve nines because ParseNumber
               // refuses text longer than 12 characters; "-1" and "5x" get a 400.
               if (!given.empty() && !ParseNumber(given, 0, 999999999999L, &after))
                 return SendError(response, kHttpBadRequest, "after must be a packet number");
               nlohmann::json packets = nlohmann::json::array();
               for (const TracedPacket& packet :
                    console.traffic.After(static_cast<uint64_t>(after), kPacketsPerAnswer))
                 packets.push_back({{"number", packet.number},
                                    {"sent", packet.sent},
                                    {"label", packet.label},
                                    {"length", packet.length},
                                    {"hex", packet.hex}});
               SendJson(response, {{"packets", packets}, {"last", console.traffic.Last()}});
             });

  // The switches are the library's own, process-wide.
  server.Post("/api/traffic", [](const httplib::Request& request, httplib::Response& response) {
    nlohmann::json body;
    if (!JsonBody(request, response, &body)) return;
    // A body of {} switches both on. A value of another type, such as {"on": "yes"}, makes value()
    // throw, which the exception handler in main.cpp turns into a 400.
    const bool on = body.value("on", true);
    KelEnableTestMsg(on ? 1 : 0, on ? 1 : 0);
    SendJson(response, {{"on", on}});
  });
}

}  // namespace morvex::console
