#include "http_helpers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "module_watch.h"

namespace morvex::console {
namespace {

constexpr int kWatchWaitMs = 2000;
constexpr int kWatchPollMs = 10;

}  // namespace

void SendJson(HttpResponse& response, const nlohmann::json& body, int code) {
  response.status = code;
  response.SetContent(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      "application/json; charset=utf-8");
}

void SendError(HttpResponse& response, int code, const std::string& error) {
  SendJson(response, {{"error", error}}, code);
}

bool NoAnswer(int status) {
  return status == MORVEX_ERR_SEND || status == MORVEX_ERR_RECEIVE;
}

nlohmann::json StatusFailure(const Console& console, const std::string& what, int status) {
  if (NoAnswer(status)) console.module.ReportSilence();
  const std::string error = NoAnswer(status) ? what + ": the module does not answer"
                                             : what + ": status " + std::to_string(status);
  return {{"error", error},
          {"status", status},
          {"statusText", console.texts.English(status)},
          {"noAnswer", NoAnswer(status)}};
}

void SendStatusFailure(HttpResponse& response, const Console& console, const std::string& what,
                       int status) {
  SendJson(response, StatusFailure(console, what, status), kHttpModuleFailed);
}

Lease BeginOperation(Console& console, HttpResponse& response, const std::string& operation,
                     bool needsModule) {
  std::string busyWith;
  Lease lease = console.module.TryBegin(operation, &busyWith);
  // The watch's check of an idle module is short: wait for it rather than say busy.
  for (int waited = 0; !lease.Held() && busyWith == kWatchOperation && waited < kWatchWaitMs;
       waited += kWatchPollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPollMs));
    lease = console.module.TryBegin(operation, &busyWith);
  }
  if (!lease.Held()) {
    SendJson(response,
             {{"error", "the module is busy with " + busyWith + "; try again when it is done"},
              {"busy", busyWith}},
             kHttpConflict);
    return lease;
  }
  if (needsModule && !lease.Link().Open()) {
    SendError(response, kHttpConflict,
              console.module.Lost()
                  ? "the module stopped answering; the console connects again when it is back"
                  : "no module is connected");
    return Lease();
  }
  return lease;
}

bool JsonBody(const HttpRequest& request, HttpResponse& response, nlohmann::json* body) {
  // A form or text body could come from another site's page without a preflight.
  const std::string type = request.Header("Content-Type");
  if (type.compare(0, 16, "application/json") != 0) {
    SendError(response, kHttpUnsupportedType, "the body must be sent as application/json");
    return false;
  }
  const std::string problem = JsonShapeProblem(request.body);
  if (!problem.empty()) {
    SendError(response, kHttpBadRequest, problem);
    return false;
  }
  *body = nlohmann::json::parse(request.body, nullptr, false);
  if (body->is_discarded() || !body->is_object()) {
    SendError(response, kHttpBadRequest, "the request body is not a JSON object");
    return false;
  }
  return true;
}

bool Refused(const BodyFields& fields, HttpResponse& response) {
  if (fields.Problem().empty()) return false;
  SendJson(response, {{"error", fields.Problem()}, {"field", fields.Field()}}, kHttpBadRequest);
  return true;
}

std::string AddressText(unsigned int address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", address);
  return text;
}

bool ParseHex32(const std::string& text, unsigned int* value) {
  // Checking length and digits first keeps out signs, spaces and an "0x" prefix, which strtoul
  // would accept, and bounds the value to 32 bits.
  if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  *value = static_cast<unsigned int>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

}  // namespace morvex::console
