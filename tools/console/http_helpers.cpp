/*
 * Shared plumbing of the API routes: one way to write an answer, one way to report a failure, and
 * strict parsing of what a request carries. A route that needs the module calls BeginOperation
 * first and goes on only when the lease is held; JsonBody works the same way with its bool. In
 * both cases the refusal has already been written, so the route just returns. The number parsers
 * send nothing and leave the answer to their caller.
 */
#include "http_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace morvex::console {

void SendJson(httplib::Response& response, const nlohmann::json& body, int code) {
  response.status = code;
  // Text that is not valid UTF-8 would make a plain dump() throw; the replace handler puts a
  // substitute character there instead.
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json; charset=utf-8");
}

void SendError(httplib::Response& response, int code, const std::string& error) {
  SendJson(response, {{"error", error}}, code);
}

bool NoAnswer(int status) {
  return status == MORVEX_ERR_SEND || status == MORVEX_ERR_RECEIVE;
}

nlohmann::json StatusFailure(const Console& console, const std::string& what, int status) {
  const std::string error = NoAnswer(status) ? what + ": the module does not answer"
                                             : what + ": status " + std::to_string(status);
  return {{"error", error},
          {"status", status},
          {"statusText", console.texts.English(status)},
          {"noAnswer", NoAnswer(status)}};
}

void SendStatusFailure(httplib::Response& response, const Console& console, const std::string& what,
                       int status) {
  SendJson(response, StatusFailure(console, what, status), kHttpModuleFailed);
}

// The lease must stay alive as long as the route uses the module, because its destructor frees the
// module for the next operation.
Lease BeginOperation(Console& console, httplib::Response& response, const std::string& operation,
                     bool needsModule) {
  std::string busyWith;
  Lease lease = console.module.TryBegin(operation, &busyWith);
  if (!lease.Held()) {
    SendJson(response,
             {{"error", "the module is busy with " + busyWith + "; try again when it is done"},
              {"busy", busyWith}},
             kHttpConflict);
    return lease;
  }
  if (needsModule && !lease.Link().Open()) {
    SendError(response, kHttpConflict, "no module is connected");
    // The lease taken above is destroyed on this return, so the refused request does not leave the
    // module busy.
    return Lease();
  }
  return lease;
}

bool JsonBody(const httplib::Request& request, httplib::Response& response, nlohmann::json* body) {
  *body = nlohmann::json::parse(request.body, nullptr, false);
  // With exceptions off, a syntax error gives a discarded value. Valid JSON such as [1] or 5 is
  // refused too, because the routes look up keys.
  if (body->is_discarded() || !body->is_object()) {
    SendError(response, kHttpBadRequest, "the request body is not a JSON object");
    return false;
  }
  return true;
}

bool ParseNumber(const std::string& text, long lowest, long highest, long* value) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // The value is written only on success, so a default set by the caller survives a refusal. "7"
  // with the range 0 to 5 fails here, as does "7a", where strtol stops at the a.
  if (errno != 0 || *end != '\0' || parsed < lowest || parsed > highest) return false;
  *value = parsed;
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
