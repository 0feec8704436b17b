// morvex devices: what a module could be opened on, without opening any module.
#include <cstdio>

#include "MorvexAPIEx.h"
#include "command_table.h"
#include "exit_codes.h"
#include "link_open.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 16;

void PrintSerialPorts() {
  std::printf("serial ports:");
  bool any = false;
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    if (!SerialPortExists(port)) continue;
    std::printf(" COM%d", port);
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
