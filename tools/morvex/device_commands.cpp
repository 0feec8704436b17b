// morvex devices: what a module could be opened on, without opening any module.
#include <cstdio>
#include <string>

#include "MorvexAPIEx.h"
#include "command_table.h"
#include "exit_codes.h"
#include "link_open.h"
#include "network_port_check.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

// Both listings probe the port numbers 1 to 16, ends included; a serial port with a higher number
// is not listed.
constexpr int kFirstPort = 1;
constexpr int kLastPort = 16;

// The device behind a port; for a serial server, also why it is out of reach.
void PrintPortDevice(const std::string& device) {
  // The reason is asked for only when the name is a network one. With no reason the two last
  // fields print as nothing, leaving " (DEVICE)"; otherwise the result is " (DEVICE: reason)".
  const std::string why = IsNetworkPortName(device) ? WhyNetworkPortFails(device) : "";
  std::printf(" (%s%s%s)", device.c_str(), why.empty() ? "" : ": ", why.c_str());
}

void PrintSerialPorts() {
  std::printf("serial ports:");
  bool any = false;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (!SerialPortExists(port)) continue;
    std::printf(" COM%d", port);
    PrintPortDevice(SerialDeviceOf(port));
    any = true;
  }
  std::printf(any ? "\n" : " none\n");
}

void PrintDevicesJson(int usbModules, int diskModules) {
  std::printf("{\"usb\":%d,\"massStorage\":%d,\"serial\":[", usbModules, diskModules);
  // Empty until the first port is printed, then a comma, so commas stand only between entries even
  // when low port numbers are skipped, and no port at all gives a valid "[]".
  const char* separator = "";
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (!SerialPortExists(port)) continue;
    std::printf("%s{\"port\":%d,\"device\":%s}", separator, port,
                JsonString(SerialDeviceOf(port)).c_str());
    separator = ",";
  }
  std::printf("]}\n");
}

}  // namespace

// Needs no session, since no handle is used. Finding nothing is a result, not a failure, so both
// output forms end with kExitOk.
int RunDevices(const Session&, const Values&) {
  int usbModules = 0;
  // The call's status is not looked at; the count starts at 0 in case nothing is stored in it.
  KelGetUSBDevNum(&usbModules);
  if (JsonWanted()) {
    int diskModules = 0;
    KelGetUDiskNum(&diskModules);
    PrintDevicesJson(usbModules, diskModules);
    return kExitOk;
  }
  std::printf("USB driver modules: %d\n", usbModules);
  PrintMassStorageModules();
  PrintSerialPorts();
  return kExitOk;
}

}  // namespace morvex::cli
