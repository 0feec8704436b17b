// The module's own settings: its parameter table, notepad pages, security level, packet
// size, address and password (taken, never shown back), and the library's status texts.
#include "http_helpers.h"
#include "library_view.h"

namespace morvex::console {
namespace {

constexpr int kNotepadPageBytes = 32;
constexpr int kNotepadPages = 16;
constexpr int kAddressBytes = 4;

// Bytes are parted by single spaces with none at the ends: 0x0A, 0xFF gives "0A FF". The four
// chars of `digits` are just enough for a space, two digits and the terminator.
std::string Hex(const unsigned char* bytes, int count) {
  std::string text;
  char digits[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += digits;
  }
  return text;
}

// Up to `count` bytes from hex digits, spaces between bytes allowed; false for anything else.
bool ParseHexBytes(const std::string& text, unsigned char* bytes, int count, int* used) {
  *used = 0;
  // Progress is made in whole pairs: "0A ff" gives two bytes, while "0A f" fails at the lone digit
  // and "0 A" fails because a space splits the pair. Empty or blank text succeeds with *used at 0.
  // On failure, bytes parsed so far stay in the buffer, so callers must not use it.
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    // The count is tested only when a digit pair is due, so trailing spaces after the last allowed
    // byte still pass. The length test must stay ahead of the read of text[at + 1]. The casts keep
    // negative chars out of isxdigit, where they would be undefined.
    if (*used == count || at + 1 >= text.size() ||
        !std::isxdigit(static_cast<unsigned char>(text[at])) ||
        !std::isxdigit(static_cast<unsigned char>(text[at + 1])))
      return false;
    // Both characters are known to be hex digits here, so stoi cannot throw.
    bytes[(*used)++] = static_cast<unsigned char>(std::stoi(text.substr(at, 2), nullptr, 16));
    at += 2;
  }
  return true;
}

// A one-value setting: reads body["value"] within [lowest, highest] and calls `set`.
template <typename Set>
void SetValue(Console& console, const HttpRequest& request, HttpResponse& response,
              const std::string& what, int lowest, int highest, Set set) {
  nlohmann::json body;
  if (!JsonBody(request, response, &body)) return;
  BodyFields fields(body);
  if (!fields.Given("value"))
    return SendJson(response, {{"error", "value is missing"}, {"field", "value"}}, kHttpBadRequest);
  const int value = static_cast<int>(fields.Integer("value", lowest, highest, lowest));
  if (Refused(fields, response)) return;
  Lease lease = BeginOperation(console, response, "setting the " + what);
  if (!lease.Held()) return;
  const ModuleLink link = lease.Link();
  const int status = set(link, value);
  if (status != 0) return SendStatusFailure(response, console, "setting the " + what, status);
  SendJson(response, {{"set", what}, {"value", value}});
}

// Codes are sent beside the figures derived from them. Packet bytes are 32 shifted by the code, so
// 0 to 3 give 32, 64, 128 and 256; the mask keeps the shift within that range. The baud rate is
// the multiplier times 9600, so 6 gives 57600.
nlohmann::json ParametersJson(const Parameters& parameters) {
  return {{"raw", Hex(parameters.raw, cli::kParameterTableBytes)},
          {"statusRegister", parameters.statusRegister},
          {"systemId", parameters.systemId},
          {"librarySize", LibrarySize(parameters)},
          {"securityLevel", parameters.securityLevel},
          {"address", AddressText(parameters.address)},
          {"packetSizeCode", parameters.packetSizeCode},
          {"packetBytes", 32u << (parameters.packetSizeCode & 3)},
          {"baudMultiplier", parameters.baudMultiplier},
          {"baud", parameters.baudMultiplier * 9600}};
}

// JSON object keys must be strings, so the numeric statuses are converted. Starting from object()
// makes an empty table come out as {} and not null.
nlohmann::json TextsJson(const StatusTexts& texts) {
  nlohmann::json english = nlohmann::json::object(), chinese = nlohmann::json::object();
  for (const auto& entry : texts.english)
    english[std::to_string(entry.first)] = entry.second;
  for (const auto& entry : texts.chinese)
    chinese[std::to_string(entry.first)] = entry.second;
  return {{"en", english}, {"zh", chinese}};
}

}  // namespace

void AddModuleRoutes(HttpServer& server, Console& console) {
  server.Get("/api/texts", [&console](const HttpRequest&, HttpResponse& response) {
    SendJson(response, TextsJson(console.texts));
  });

  server.Get("/api/module", [&console](const HttpRequest&, HttpResponse& response) {
    Lease lease = BeginOperation(console, response, "reading the parameters");
    if (!lease.Held()) return;
    const ModuleLink link = lease.Link();
    Parameters parameters;
    int status = ReadParameters(link.handle, link.address, &parameters);
    if (status != 0) return SendStatusFailure(response, console, "parameter table", status);
    nlohmann::json answer = ParametersJson(parameters);
    int count = 0;
    status = KelTemplateNum(link.handle, link.address, &count);
    if (status == 0) answer["templates"] = count;
    SendJson(response, answer);
  });

  server.Post("/api/module/security-level",
              [&console](const HttpRequest& request, HttpResponse& response) {
                SetValue(console, request, response, "security level", 1, 5,
                         [](const ModuleLink& link, int value) {
                           return KelSetSecurLevel(link.handle, link.address, value);
                         });
              });

  server.Post("/api/module/packet-size",
              [&console](const HttpRequest& request, HttpResponse& response) {
                SetValue(console, request, response, "packet size code", 0, 3,
                         [](const ModuleLink& link, int value) {
                           return KelSetPacketSize(link.handle, link.address, value);
                         });
              });

  server.Post("/api/module/address",
              [&console](const HttpRequest& request, HttpResponse& response) {
                nlohmann::json body;
                if (!JsonBody(request, response, &body)) return;
                BodyFields fields(body);
                const std::string given = fields.Text("address", "", 8);
                if (Refused(fields, response)) return;
                unsigned int address = 0;
                if (!ParseHex32(given, &address))
                  return SendError(response, kHttpBadRequest, "the address must be 8 hex digits");
                Lease lease = BeginOperation(console, response, "setting the address");
                if (!lease.Held()) return;
                ModuleLink link = lease.Link();
                unsigned char bytes[kAddressBytes];
                for (int i = 0; i < kAddressBytes; ++i)
                  bytes[i] = static_cast<unsigned char>(address >> (24 - 8 * i));
                const int status = KelSetChipAddr(link.handle, link.address, bytes);
                if (status != 0)
                  return SendStatusFailure(response, console, "setting the address", status);
                // The library keeps no address: every later call must carry the new one.
                link.address = address;
                link.request.address = address;
                lease.SetLink(link);
                SendJson(response, {{"address", AddressText(address)}});
              });

  server.Post("/api/module/password",
              [&console](const HttpRequest& request, HttpResponse& response) {
                nlohmann::json body;
                if (!JsonBody(request, response, &body)) return;
                BodyFields fields(body);
                const std::string given = fields.Text("password", "", 8);
                if (Refused(fields, response)) return;
                unsigned int value = 0;
                if (!ParseHex32(given, &value))
                  return SendError(response, kHttpBadRequest, "the password must be 8 hex digits");
                Lease lease = BeginOperation(console, response, "setting the password");
                if (!lease.Held()) return;
                ModuleLink link = lease.Link();
                unsigned char bytes[kPasswordBytes];
                for (int i = 0; i < kPasswordBytes; ++i)
                  bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
                const int status = KelSetPwd(link.handle, link.address, bytes);
                if (status != 0)
                  return SendStatusFailure(response, console, "setting the password", status);
                // Opening the module again (after it was lost) needs the new password.
                std::copy(bytes, bytes + kPasswordBytes, link.request.password);
                link.request.hasPassword = true;
                lease.SetLink(link);
                // Said without the value: the page never gets a password back.
                SendJson(response, {{"set", "password"}});
              });

  server.Get(
      R"(/api/notepad/(\d+))", [&console](const HttpRequest& request, HttpResponse& response) {
        long page = 0;
        if (!ParseNumber(request.matches[1], 0, kNotepadPages - 1, &page))
          return SendError(response, kHttpBadRequest, "notepad pages are 0 to 15");
        Lease lease = BeginOperation(console, response, "reading the notepad");
        if (!lease.Held()) return;
        const ModuleLink link = lease.Link();
        unsigned char bytes[kNotepadPageBytes] = {};
        const int status = KelReadInfo(link.handle, link.address, static_cast<int>(page), bytes);
        if (status != 0) return SendStatusFailure(response, console, "reading the notepad", status);
        // The bytes only: the page shows them as text where they are text.
        SendJson(response, {{"page", page}, {"hex", Hex(bytes, kNotepadPageBytes)}});
      });

  server.Post(
      R"(/api/notepad/(\d+))", [&console](const HttpRequest& request, HttpResponse& response) {
        long page = 0;
        if (!ParseNumber(request.matches[1], 0, kNotepadPages - 1, &page))
          return SendError(response, kHttpBadRequest, "notepad pages are 0 to 15");
        nlohmann::json body;
        if (!JsonBody(request, response, &body)) return;
        unsigned char bytes[kNotepadPageBytes] = {};
        BodyFields fields(body);
        if (fields.Given("hex")) {
          const std::string hex = fields.Text("hex", "", 3 * kNotepadPageBytes);
          if (Refused(fields, response)) return;
          int used = 0;
          if (!ParseHexBytes(hex, bytes, kNotepadPageBytes, &used))
            return SendJson(
                response, {{"error", "hex must be up to 32 bytes as hex digits"}, {"field", "hex"}},
                kHttpBadRequest);
        } else {
          const std::string text = fields.Text("text", "", kNotepadPageBytes);
          if (Refused(fields, response)) return;
          std::copy(text.begin(), text.end(), bytes);
        }
        Lease lease = BeginOperation(console, response, "writing the notepad");
        if (!lease.Held()) return;
        const ModuleLink link = lease.Link();
        const int status = KelWriteInfo(link.handle, link.address, static_cast<int>(page), bytes);
        if (status != 0) return SendStatusFailure(response, console, "writing the notepad", status);
        SendJson(response, {{"page", page}, {"hex", Hex(bytes, kNotepadPageBytes)}});
      });
}

}  // namespace morvex::console
