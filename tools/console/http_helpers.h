// Answers of the JSON API. Failures are {"error": what failed, in English}; when a library
// call's status is the cause, also "status", its English "statusText" (the page shows the
// text in the language chosen there) and "noAnswer": true when the module did not answer.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "console.h"

namespace morvex::console {

constexpr int kHttpOk = 200;
constexpr int kHttpBadRequest = 400;
constexpr int kHttpForbidden = 403;
constexpr int kHttpConflict = 409;  // busy, nothing open, slot taken
constexpr int kHttpModuleFailed = 502;

void SendJson(httplib::Response& response, const nlohmann::json& body, int code = kHttpOk);
void SendError(httplib::Response& response, int code, const std::string& error);

// The failure JSON of a library call `what` that returned `status`.
nlohmann::json StatusFailure(const Console& console, const std::string& what, int status);
void SendStatusFailure(httplib::Response& response, const Console& console, const std::string& what,
                       int status);

// True when the status means the module did not answer at all (it stopped, was unplugged,
// or speaks at another speed).
bool NoAnswer(int status);

// The module's lease for `operation`, with an open module when `needsModule`; otherwise
// an empty lease and the busy or "nothing open" answer already sent.
Lease BeginOperation(Console& console, httplib::Response& response, const std::string& operation,
                     bool needsModule = true);

// The request's body as a JSON object; false after answering 400.
bool JsonBody(const httplib::Request& request, httplib::Response& response, nlohmann::json* body);

// A whole decimal number in [lowest, highest]; false when it is not one.
bool ParseNumber(const std::string& text, long lowest, long highest, long* value);
// "FFFFFFFF"
std::string AddressText(unsigned int address);
// Exactly `digits` hex digits (8 for a 32-bit value); false when they are not.
bool ParseHex32(const std::string& text, unsigned int* value);

}  // namespace morvex::console
