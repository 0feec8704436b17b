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

// A port's state: "free" (a serial device that can be opened now), "reachable" (a serial
// server that takes a connection), else why it cannot be opened.
std::string PortState(const std::string& device) {
  const std::string why = WhyNotOpenable(device);
  if (!why.empty()) return why;
  return IsNetworkPortName(device) ? "reachable" : "free";
}

void PrintSerialPorts() {
  std::printf("serial ports:");
  bool any = false;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (!SerialPortExists(port)) continue;
    const std::string device = SerialDeviceOf(port);
    std::printf(" COM%d (%s: %s)", port, device.c_str(), PortState(device).c_str());
    any = true;
  }
  std::printf(any ? "\n" : " none\n");
}

void PrintDevicesJson(int usbModules, int diskModules) {
  std::printf("{\"usb\":%d,\"massStorage\":%d,\"serial\":[", usbModules, diskModules);
  const char* separator = "";
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (!SerialPortExists(port)) continue;
    const std::string device = SerialDeviceOf(port);
    std::printf("%s{\"port\":%d,\"device\":%s,\"state\":%s}", separator, port,
                JsonString(device).c_str(), JsonString(PortState(device)).c_str());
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
