// morvex devices: what a module could be opened on, without opening any module.
#include <cstdio>

#include "MorvexAPIEx.h"
#include "command_table.h"
#include "exit_codes.h"
#include "link_open.h"
#include "output.h"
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
    std::printf(" COM%d (%s)", port, SerialDeviceOf(port).c_str());
    any = true;
  }
  std::printf(any ? "\n" : " none\n");
}

void PrintDevicesJson(int usbModules, int diskModules) {
  std::printf("{\"usb\":%d,\"massStorage\":%d,\"serial\":[", usbModules, diskModules);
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

int RunDevices(const Session&, const Values&) {
  int usbModules = 0;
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
