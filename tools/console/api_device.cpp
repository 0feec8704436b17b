// Connecting: the ports and modules present, opening one (auto or by link), closing, and the
// console's state as the page polls it.
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "http_helpers.h"
#include "library_view.h"

namespace morvex::console {
namespace {

constexpr int kSerialPorts = 16;
constexpr int kBaudUnit = 9600;
constexpr int kDefaultBaudMultiplier = 6;
constexpr int kPacketSizeCode = 2;  // 128-byte data packets, as auto open uses
constexpr int kWrongPassword = 0x13;

// Counting the USB and mass-storage modules probes devices, which must not meet a running
// operation: while busy, the serial ports are listed with the last counts.
struct ModuleCounts {
  std::mutex mutex;
  int usb = 0;
  int massStorage = 0;
  bool counted = false;
};

ModuleCounts& LastCounts() {
  static ModuleCounts counts;
  return counts;
}

// The device the library opens for COM<port>.
std::string SerialPath(int port) {
  // MORVEX_COM<port> overrides the default path; unset or empty, COM1 becomes /dev/ttyS0, as the
  // tty numbers start at 0.
  const std::string variable = "MORVEX_COM" + std::to_string(port);
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') return value;
  return "/dev/ttyS" + std::to_string(port - 1);
}

bool IsCharacterDevice(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a terminal device counts as present, while a
  // dangling link or a plain file does not.
  return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

const char* LinkName(int linkType) {
  switch (linkType) {
    case DEVICE_USB:
      return "USB driver";
    case DEVICE_UDISK:
      return "mass storage";
    case DEVICE_COM:
      return "serial";
    default:
      return "none";
  }
}

// The link as the page describes it in its own language.
nlohmann::json LinkJson(const ModuleLink& link) {
  const ConnectRequest& asked = link.request;
  return {{"link", LinkName(link.linkType)},
          {"auto", asked.link == "auto"},
          {"port", asked.link == "auto" ? 1 : asked.port},
          {"path", SerialPath(asked.link == "auto" ? 1 : asked.port)},
          {"baud", asked.baud * kBaudUnit},
          {"index", asked.index}};
}

nlohmann::json PortsJson() {
  nlohmann::json serial = nlohmann::json::array();
  for (int port = 1; port <= kSerialPorts; ++port) {
    const std::string path = SerialPath(port);
    serial.push_back({{"port", port},
                      {"name", "COM" + std::to_string(port)},
                      {"path", path},
                      {"present", IsCharacterDevice(path)}});
  }
  return {{"serial", serial}};
}

// Only with the module's lease.
void CountModules() {
  int usb = 0, massStorage = 0;
  KelGetUSBDevNum(&usb);
  KelGetUDiskNum(&massStorage);
  ModuleCounts& counts = LastCounts();
  std::lock_guard<std::mutex> lock(counts.mutex);
  counts.usb = usb;
  counts.massStorage = massStorage;
  counts.counted = true;
}

// "" when the request is sound, else what is wrong with it (*field: which).
std::string ReadConnectRequest(const nlohmann::json& body, ConnectRequest* request,
                               std::string* field) {
  BodyFields fields(body);
  request->link = fields.Text("link", "auto", 8);
  request->port = static_cast<int>(fields.Integer("port", 1, kSerialPorts, 1));
  request->baud = static_cast<int>(fields.Integer("baud", 1, 12, kDefaultBaudMultiplier));
  request->index = static_cast<int>(fields.Integer("index", 0, 127, 0));
  const std::string address = fields.Text("address", "FFFFFFFF", 8);
  const std::string password = fields.Text("password", "", 8);
  *field = fields.Field();
  if (!fields.Problem().empty()) return fields.Problem();
  *field = "link";
  if (request->link != "auto" && request->link != "serial" && request->link != "usb" &&
      request->link != "udisk")
    return "link must be auto, serial, usb or udisk";
  *field = "address";
  if (!ParseHex32(address, &request->address)) return "the address must be 8 hex digits";
  *field = "password";
  if (!password.empty()) {
    unsigned int value = 0;
    if (!ParseHex32(password, &value)) return "the password must be 8 hex digits";
    for (int i = 0; i < kPasswordBytes; ++i)
      request->password[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    request->hasPassword = true;
  }
  field->clear();
  return "";
}

std::string DescribeSerial(int port, int baud) {
  // The speed is a multiple of 9600: the default 6 shows as 57600 bit/s.
  return "serial port COM" + std::to_string(port) + " (" + SerialPath(port) + ") at " +
         std::to_string(baud * kBaudUnit) + " bit/s";
}

}  // namespace

int OpenModule(const Console& console, const ConnectRequest& request, ModuleLink* link,
               nlohmann::json* failure) {
  MorvexHandle handle = nullptr;
  link->address = request.address;
  link->request = request;
  if (request.link == "auto") {
    unsigned int password = 0;  // KelAutoOpen sends it least significant byte first
    for (int i = kPasswordBytes - 1; i >= 0; --i)
      password = password << 8 | request.password[i];
    int linkType = -1;
    const int status =
        KelAutoOpen(&handle, &linkType, request.address, password, request.hasPassword ? 1 : 0);
    if (status != 0) {
      // Auto open says no more than that: nothing answered (with that password).
      *failure = {{"error", request.hasPassword
                                ? "no module answered with that password on any link"
                                : "no module answered on any link (USB, mass storage, COM1)"}};
      return status;
    }
    link->handle = handle;
    link->linkType = linkType;
    link->description = linkType == DEVICE_COM
                            ? "serial port COM1 (" + SerialPath(1) + "), found by auto open"
                            : std::string(LinkName(linkType)) + " module 0, found by auto open";
    return 0;
  }
  int linkType = DEVICE_COM;
  std::string what = DescribeSerial(request.port, request.baud);
  if (request.link == "usb") {
    linkType = DEVICE_USB;
    what = "USB driver module " + std::to_string(request.index);
  } else if (request.link == "udisk") {
    linkType = DEVICE_UDISK;
    what = "mass-storage module " + std::to_string(request.index);
  }
  int status = KelOpenDeviceEx(&handle, linkType, request.port, request.baud, kPacketSizeCode,
                               request.index);
  if (status != 0) {
    *failure = {{"error", "cannot open " + what}};
    return status;
  }
  if (request.hasPassword) {
    status = KelVfyPwd(handle, request.address, request.password);
    if (status != 0) {
      KelCloseDeviceEx(handle);
      *failure = StatusFailure(console, "password check on " + what, status);
      if (status == kWrongPassword)
        (*failure)["error"] = what + ": the module refused the password";
      return status;
    }
  }
  // An open port proves nothing: the module must answer at this speed and address.
  Parameters parameters;
  status = ReadParameters(handle, request.address, &parameters);
  if (status != 0) {
    KelCloseDeviceEx(handle);
    *failure = StatusFailure(console, what, status);
    if (NoAnswer(status))
      (*failure)["error"] =
          what + " opened, but no module answers there at address " + AddressText(request.address);
    return status;
  }
  link->handle = handle;
  link->linkType = linkType;
  link->description = what;
  return 0;
}

void AddDeviceRoutes(HttpServer& server, Console& console) {
  server.Get("/api/ports", [&console](const HttpRequest&, HttpResponse& response) {
    std::string busyWith;
    Lease lease = console.module.TryBegin("counting the modules", &busyWith);
    if (lease.Held()) CountModules();
    lease = Lease();
    nlohmann::json ports = PortsJson();
    ModuleCounts& counts = LastCounts();
    std::lock_guard<std::mutex> lock(counts.mutex);
    ports["usb"] = counts.usb;
    ports["massStorage"] = counts.massStorage;
    // Not counted now: the module was busy; the counts are the last ones (or none yet).
    ports["counted"] = busyWith.empty();
    SendJson(response, ports);
  });

  server.Get("/api/state", [&console](const HttpRequest&, HttpResponse& response) {
    const SessionView view = console.module.View();
    const ConnectRequest& asked = view.link.request;
    int image = 0;
    {
      std::lock_guard<std::mutex> lock(console.image.mutex);
      image = console.image.number;
    }
    SendJson(response, {{"connected", view.link.Open() && !view.lost},
                        {"opened", LinkJson(view.link)},
                        {"password", asked.hasPassword},
                        {"lost", view.lost},
                        {"notice", view.notice},
                        {"noticeNumber", view.noticeNumber},
                        {"description", view.link.description},
                        {"link", LinkName(view.link.linkType)},
                        {"address", AddressText(view.link.address)},
                        {"busy", view.busyWith},
                        {"job", console.jobs.View()},
                        {"image", image},
                        {"traffic", console.traffic.Last()}});
  });

  server.Post("/api/connect", [&console](const HttpRequest& request, HttpResponse& response) {
    nlohmann::json body;
    if (!JsonBody(request, response, &body)) return;
    ConnectRequest connect;
    std::string field;
    const std::string problem = ReadConnectRequest(body, &connect, &field);
    if (!problem.empty())
      return SendJson(response, {{"error", problem}, {"field", field}}, kHttpBadRequest);
    Lease lease = BeginOperation(console, response, "connecting", false);
    if (!lease.Held()) return;
    // The port may be the one open now, which cannot be opened twice: the old
    // link is closed first and opened again when the new one fails.
    const ModuleLink old = lease.Link();
    const bool hadModule = old.Open() && !console.module.Lost();
    if (old.Open()) KelCloseDeviceEx(old.handle);
    lease.SetLink(ModuleLink());
    console.module.SetLost(false, "");
    ModuleLink link;
    nlohmann::json failure;
    if (OpenModule(console, connect, &link, &failure) != 0) {
      ModuleLink again;
      nlohmann::json ignored;
      if (hadModule && OpenModule(console, old.request, &again, &ignored) == 0) {
        lease.SetLink(again);
        failure["kept"] = LinkJson(again);
      } else if (hadModule) {
        failure["closed"] = LinkJson(old);
      }
      return SendJson(response, failure, kHttpModuleFailed);
    }
    lease.SetLink(link);
    SendJson(response,
             {{"connected", true}, {"description", link.description}, {"opened", LinkJson(link)}});
  });

  server.Post("/api/disconnect", [&console](const HttpRequest&, HttpResponse& response) {
    Lease lease = BeginOperation(console, response, "disconnecting", false);
    if (!lease.Held()) return;
    const ModuleLink link = lease.Link();
    if (link.Open()) KelCloseDeviceEx(link.handle);
    lease.SetLink(ModuleLink());
    console.module.SetLost(false, "");
    SendJson(response, {{"connected", false}});
  });
}

}  // namespace morvex::console
