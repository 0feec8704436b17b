// Answers of the JSON API. Failures are {"error": what failed, in English}; when a library
// call's status is the cause, also "status", its English "statusText" (the page shows the
// text in the language chosen there) and "noAnswer": true when the module did not answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "console.h"
#include "http_server.h"
#include "request_values.h"

namespace morvex::console {

constexpr int kHttpOk = 200;
constexpr int kHttpBadRequest = 400;
constexpr int kHttpForbidden = 403;
constexpr int kHttpConflict = 409;  // busy, nothing open, slot taken
constexpr int kHttpUnsupportedType = 415;
constexpr int kHttpModuleFailed = 502;

void SendJson(HttpResponse& response, const nlohmann::json& body, int code = kHttpOk);
void SendError(HttpResponse& response, int code, const std::string& error);

// The failure JSON of a library call `what` that returned `status`. A status that means
// no answer marks the module lost.
nlohmann::json StatusFailure(const Console& console, const std::string& what, int status);
void SendStatusFailure(HttpResponse& response, const Console& console, const std::string& what,
                       int status);

// True when the status means the module did not answer at all (it stopped, was unplugged,
// or speaks at another speed).
bool NoAnswer(int status);

// The module's lease for `operation`, with an open module when `needsModule`; otherwise
// an empty lease and the busy or "nothing open" answer already sent.
Lease BeginOperation(Console& console, HttpResponse& response, const std::string& operation,
                     bool needsModule = true);

// The request's body as a JSON object (sent as application/json, bounded in size and
// nesting before it is parsed); false after answering 415 or 400.
bool JsonBody(const HttpRequest& request, HttpResponse& response, nlohmann::json* body);

// True after answering 400 with the first wrong field and what it must be.
bool Refused(const BodyFields& fields, HttpResponse& response);
// "FFFFFFFF"
std::string AddressText(unsigned int address);
// Exactly `digits` hex digits (8 for a 32-bit value); false when they are not.
bool ParseHex32(const std::string& text, unsigned int* value);

}  // namespace morvex::console
