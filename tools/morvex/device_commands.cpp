// morvex devices: what a module could be opened on, without opening any module.
#include <cstdio>
#include <string>

#include "MorvexAPIEx.h"
#include "command_table.h"
#include "exit_codes.h"
#include "link_open.h"
#include "network_port_check.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 16;

// A port that MORVEX_COM<n> points at a serial server: its name, and why it is out of reach.
void PrintNetworkPortState(const std::string& device) {
  if (!IsNetworkPortName(device)) return;
  const std::string why = WhyNetworkPortFails(device);
  std::printf(" (%s%s%s)", device.c_str(), why.empty() ? "" : ": ", why.c_str());
}

void PrintSerialPorts() {
  std::printf("serial ports:");
  bool any = false;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (!SerialPortExists(port)) continue;
    std::printf(" COM%d", port);
    PrintNetworkPortState(SerialDeviceOf(port));
    any = true;
  }
  std::printf(any ? "\n" : " none\n");
}

}  // namespace

int RunDevices(const Session&, const Values&) {
  int usbModules = 0;
  KelGetUSBDevNum(&usbModules);
  std::printf("USB driver modules: %d\n", usbModules);
  PrintMassStorageModules();
  PrintSerialPorts();
  return kExitOk;
}

}  // namespace morvex::cli
