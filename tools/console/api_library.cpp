// The library: the slots in use, delete, empty, and templates to and from files of the
// person's choice (a slot that holds a template is replaced only when asked to).
#include "http_helpers.h"
#include "library_view.h"

namespace morvex::console {
namespace {

constexpr int kTransferBuffer = 1;
constexpr int kLargestTemplate = 2048;  // KelUpChar's bound on the serial link
constexpr long kLargestSlot = 65535;    // template numbers go out as 16 bits

// Unused slots are left out of the list: a library of 200 with slots 0 and 3 in use gives size 200
// and used [0, 3]. Starting from an explicit array makes an empty library give [] and not null.
nlohmann::json SlotsJson(const LibrarySlots& slots) {
  nlohmann::json used = nlohmann::json::array();
  for (unsigned int slot = 0; slot < slots.size; ++slot)
    if (slots.used[slot]) used.push_back(slot);
  return {{"size", slots.size}, {"used", used}};
}

// The slot in the path, checked as a number before anything goes to the module, then
// against the library; false after answering.
bool SlotOf(const Console& console, const HttpRequest& request, HttpResponse& response,
            const ModuleLink& link, LibrarySlots* slots, int* slot) {
  long value = 0;
  if (!ParseNumber(request.matches[1], 0, kLargestSlot, &value)) {
    SendJson(response,
             {{"error", "slot must be an integer from 0 to " + std::to_string(kLargestSlot)},
              {"field", "slot"}},
             kHttpBadRequest);
    return false;
  }
  const int status = ReadLibrarySlots(link.handle, link.address, slots);
  if (status != 0) {
    SendStatusFailure(response, console, "reading the library", status);
    return false;
  }
  if (static_cast<unsigned long>(value) >= slots->size) {
    SendError(response, kHttpBadRequest,
              "slot " + std::to_string(value) + " is outside the library (slots 0 to " +
                  std::to_string(slots->size - 1) + ")");
    return false;
  }
  *slot = static_cast<int>(value);
  return true;
}

}  // namespace

void AddLibraryRoutes(HttpServer& server, Console& console) {
  server.Get("/api/library", [&console](const HttpRequest&, HttpResponse& response) {
    Lease lease = BeginOperation(console, response, "reading the library");
    if (!lease.Held()) return;
    const ModuleLink link = lease.Link();
    LibrarySlots slots;
    const int status = ReadLibrarySlots(link.handle, link.address, &slots);
    if (status != 0) return SendStatusFailure(response, console, "reading the library", status);
    SendJson(response, SlotsJson(slots));
  });

  server.Post(R"(/api/library/(\d+)/delete)",
              [&console](const HttpRequest& request, HttpResponse& response) {
                Lease lease = BeginOperation(console, response, "deleting a template");
                if (!lease.Held()) return;
                const ModuleLink link = lease.Link();
                LibrarySlots slots;
                int slot = 0;
                if (!SlotOf(console, request, response, link, &slots, &slot)) return;
                const int status = KelDelChar(link.handle, link.address, slot, 1);
                if (status != 0) return SendStatusFailure(response, console, "delete", status);
                SendJson(response, {{"deleted", slot}});
              });

  server.Post("/api/library/empty", [&console](const HttpRequest& request, HttpResponse& response) {
    nlohmann::json body;
    if (!JsonBody(request, response, &body)) return;
    BodyFields fields(body);
    const bool confirmed = fields.Boolean("confirm", false);
    if (Refused(fields, response)) return;
    if (!confirmed)
      return SendError(response, kHttpBadRequest, "emptying the library needs a confirmation");
    Lease lease = BeginOperation(console, response, "emptying the library");
    if (!lease.Held()) return;
    const ModuleLink link = lease.Link();
    const int status = KelEmpty(link.handle, link.address);
    if (status != 0) return SendStatusFailure(response, console, "empty", status);
    SendJson(response, {{"emptied", true}});
  });

  server.Get(R"(/api/templates/(\d+))",
             [&console](const HttpRequest& request, HttpResponse& response) {
               Lease lease = BeginOperation(console, response, "a template upload");
               if (!lease.Held()) return;
               const ModuleLink link = lease.Link();
               LibrarySlots slots;
               int slot = 0;
               if (!SlotOf(console, request, response, link, &slots, &slot)) return;
               if (!slots.Used(slot))
                 return SendError(response, kHttpConflict,
                                  "slot " + std::to_string(slot) + " holds no template");
               int status = KelLoadChar(link.handle, link.address, kTransferBuffer, slot);
               if (status != 0)
                 return SendStatusFailure(response, console, "loading the template", status);
               std::string bytes(kLargestTemplate, '\0');
               int length = 0;
               status = KelUpChar(link.handle, link.address, kTransferBuffer,
                                  reinterpret_cast<unsigned char*>(&bytes[0]), &length);
               if (status != 0)
                 return SendStatusFailure(response, console, "template upload", status);
               bytes.resize(static_cast<size_t>(length));
               response.SetHeader("Content-Disposition",
                                  "attachment; filename=\"slot" + std::to_string(slot) + ".tpl\"");
               response.SetContent(bytes, "application/octet-stream");
             });

  server.Post(
      R"(/api/templates/(\d+))", [&console](const HttpRequest& request, HttpResponse& response) {
        Lease lease = BeginOperation(console, response, "a template download");
        if (!lease.Held()) return;
        const ModuleLink link = lease.Link();
        int templateLength = 0;
        KelGetCharLen(&templateLength);
        if (static_cast<long>(request.body.size()) != templateLength)
          return SendError(response, kHttpBadRequest,
                           "the file holds " + std::to_string(request.body.size()) +
                               " bytes; a template is " + std::to_string(templateLength));
        LibrarySlots slots;
        int slot = 0;
        if (!SlotOf(console, request, response, link, &slots, &slot)) return;
        if (slots.Used(slot) && request.Param("force") != "1")
          return SendJson(response,
                          {{"error", "slot " + std::to_string(slot) +
                                         " already holds a template; replace it only when asked"},
                           {"occupied", slot}},
                          kHttpConflict);
        const auto* bytes = reinterpret_cast<const unsigned char*>(request.body.data());
        int status = KelDownChar(link.handle, link.address, kTransferBuffer, bytes, templateLength);
        if (status != 0) return SendStatusFailure(response, console, "template download", status);
        status = KelStoreChar(link.handle, link.address, kTransferBuffer, slot);
        if (status != 0)
          return SendStatusFailure(response, console, "storing the template", status);
        SendJson(response, {{"stored", slot}, {"bytes", templateLength}});
      });
}

}  // namespace morvex::console
