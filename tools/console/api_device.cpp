// Connecting: the ports and modules present, opening one (auto or by link), closing, and the
// console's state as the page polls it.
#include <sys/stat.h>

#include <cstdlib>

#include "http_helpers.h"
#include "library_view.h"

namespace morvex::console {
namespace {

constexpr int kSerialPorts = 16;
constexpr int kBaudUnit = 9600;
constexpr int kDefaultBaudMultiplier = 6;
constexpr int kPacketSizeCode = 2;  // 128-byte data packets, as auto open uses
constexpr int kPasswordBytes = 4;
constexpr int kWrongPassword = 0x13;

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

nlohmann::json PortsJson() {
  nlohmann::json serial = nlohmann::json::array();
  for (int port = 1; port <= kSerialPorts; ++port) {
    const std::string path = SerialPath(port);
    serial.push_back({{"port", port},
                      {"name", "COM" + std::to_string(port)},
                      {"path", path},
                      {"present", IsCharacterDevice(path)}});
  }
  // The statuses of the two calls are not looked at; a count stays 0 unless its call writes
  // another value.
  int usb = 0, massStorage = 0;
  KelGetUSBDevNum(&usb);
  KelGetUDiskNum(&massStorage);
  return {{"serial", serial}, {"usb", usb}, {"massStorage", massStorage}};
}

struct ConnectRequest {
  std::string link = "auto";
  int port = 1;
  int baud = kDefaultBaudMultiplier;
  int index = 0;
  unsigned int address = 0xFFFFFFFF;
  bool hasPassword = false;
  unsigned char password[kPasswordBytes] = {};  // in the order they go out
};

// "" when the request is sound, else what is wrong with it.
std::string ReadConnectRequest(const nlohmann::json& body, ConnectRequest* request) {
  // Here and below, value() gives the default only when the key is absent, so an empty body object
  // means auto open at the broadcast-style address FFFFFFFF without a password.
  request->link = body.value("link", std::string("auto"));
  if (request->link != "auto" && request->link != "serial" && request->link != "usb" &&
      request->link != "udisk")
    return "link must be auto, serial, usb or udisk";
  request->port = body.value("port", 1);
  if (request->port < 1 || request->port > kSerialPorts) return "port must be 1 to 16";
  request->baud = body.value("baud", kDefaultBaudMultiplier);
  if (request->baud < 1 || request->baud > 12) return "speed must be 1 to 12 (x 9600 bit/s)";
  request->index = body.value("index", 0);
  if (request->index < 0 || request->index > 127) return "module index must be 0 to 127";
  if (!ParseHex32(body.value("address", std::string("FFFFFFFF")), &request->address))
    return "the address must be 8 hex digits";
  const std::string password = body.value("password", std::string());
  if (!password.empty()) {
    unsigned int value = 0;
    if (!ParseHex32(password, &value)) return "the password must be 8 hex digits";
    // The first two hex digits become the first byte: "12345678" is stored as 12 34 56 78.
    // OpenModule relies on this order for both ways of sending the password.
    for (int i = 0; i < kPasswordBytes; ++i)
      request->password[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    // Set only for a password that parsed, so an explicit "00000000" counts as given while an
    // empty string means that no check is wanted.
    request->hasPassword = true;
  }
  return "";
}

std::string DescribeSerial(int port, int baud) {
  // The speed is a multiple of 9600: the default 6 shows as 57600 bit/s.
  return "serial port COM" + std::to_string(port) + " (" + SerialPath(port) + ") at " +
         std::to_string(baud * kBaudUnit) + " bit/s";
}

// Opens as asked; 0 and *link filled, or a failure JSON in *failure.
int OpenModule(const Console& console, const ConnectRequest& request, ModuleLink* link,
               nlohmann::json* failure) {
  MorvexHandle handle = nullptr;
  // The address is filled in before anything is opened; the handle, link type and description
  // follow only on success, so a failed attempt never leaves a handle in *link.
  link->address = request.address;
  if (request.link == "auto") {
    unsigned int password = 0;  // KelAutoOpen sends it least significant byte first
    // Builds the number from the last byte down, so that the first byte ends up lowest: 12 34 56
    // 78 becomes 0x78563412, which goes out as 12 34 56 78 again.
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
  // Serial is the default here because "auto" has returned above and ReadConnectRequest lets only
  // serial, usb and udisk through besides it.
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
  // The password goes first, before the parameters are read. From here on each failure has to
  // close the handle itself: it is not in *link yet, so the caller could not.
  if (request.hasPassword) {
    status = KelVfyPwd(handle, request.address, request.password);
    if (status != 0) {
      KelCloseDeviceEx(handle);
      *failure = StatusFailure(console, "password check on " + what, status);
      // Replaces only the message; whatever else StatusFailure put into the object stays.
      if (status == kWrongPassword)
        (*failure)["error"] = what + ": the module refused the password";
      return status;
    }
  }
  // An open port proves nothing: the module must answer at this speed and address.
  Parameters parameters;
  // Only the status counts here; the parameters themselves are dropped.
  status = ReadParameters(handle, request.address, &parameters);
  if (status != 0) {
    KelCloseDeviceEx(handle);
    *failure = StatusFailure(console, what, status);
    // Silence gets its own wording, since the port did open and the speed or address is the
    // likelier cause; other statuses keep the text from StatusFailure.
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

}  // namespace

// The handlers keep a reference to `console`, so it must outlive the server. Those that touch the
// module first take a lease through BeginOperation and return without adding to the response when
// it is not held.
void AddDeviceRoutes(httplib::Server& server, Console& console) {
  server.Get("/api/ports", [&console](const httplib::Request&, httplib::Response& response) {
    Lease lease = BeginOperation(console, response, "listing the ports", false);
    if (!lease.Held()) return;
    SendJson(response, PortsJson());
  });

  server.Get("/api/state", [&console](const httplib::Request&, httplib::Response& response) {
    // No lease is taken, so the page can go on polling while an operation or a job has the module.
    // The connection fields and `busy` come from this one view and therefore belong together.
    const SessionView view = console.module.View();
    SendJson(response, {{"connected", view.link.Open()},
                        {"description", view.link.description},
                        {"link", LinkName(view.link.linkType)},
                        {"address", AddressText(view.link.address)},
                        {"busy", view.busyWith},
                        {"job", console.jobs.View()},
                        {"image", console.image.number},
                        {"traffic", console.traffic.Last()}});
  });

  server.Post("/api/connect",
              [&console](const httplib::Request& request, httplib::Response& response) {
                nlohmann::json body;
                if (!JsonBody(request, response, &body)) return;
                ConnectRequest connect;
                const std::string problem = ReadConnectRequest(body, &connect);
                // A bad request is turned away before the lease is taken and the old link closed,
                // so a typing error does not cost the user the present connection.
                if (!problem.empty()) return SendError(response, kHttpBadRequest, problem);
                Lease lease = BeginOperation(console, response, "connecting", false);
                if (!lease.Held()) return;
                ModuleLink old = lease.Link();
                if (old.Open()) KelCloseDeviceEx(old.handle);
                // The session forgets the old link before the new one is tried. If OpenModule
                // fails, the console is then plainly disconnected instead of keeping a handle that
                // has been closed.
                lease.SetLink(ModuleLink());
                ModuleLink link;
                nlohmann::json failure;
                if (OpenModule(console, connect, &link, &failure) != 0)
                  return SendJson(response, failure, kHttpModuleFailed);
                lease.SetLink(link);
                SendJson(response, {{"connected", true}, {"description", link.description}});
              });

  server.Post("/api/disconnect", [&console](const httplib::Request&, httplib::Response& response) {
    Lease lease = BeginOperation(console, response, "disconnecting", false);
    if (!lease.Held()) return;
    const ModuleLink link = lease.Link();
    // Disconnecting without an open link is no error: nothing is closed and the answer is the
    // same.
    if (link.Open()) KelCloseDeviceEx(link.handle);
    lease.SetLink(ModuleLink());
    SendJson(response, {{"connected", false}});
  });
}

}  // namespace morvex::console
