/*
 * Turns the parsed options into one open call: a named link goes to KelOpenDeviceEx, --link auto
 * to KelAutoOpen, which takes the password along. OpenModule tells its caller through
 * passwordProved whether the password still has to be verified. The other functions word a failed
 * open and print the mass-storage count.
 */
#include "link_open.h"

#include <cstdio>

namespace morvex::cli {
namespace {

// The virtual module's default; the code only matters for data phases.
constexpr int kPacketSizeCode = 2;

// KelAutoOpen sends the password's bytes least significant first; the tool holds them in the
// order they go out.
unsigned int PasswordInMemoryOrder(const Options& options) {
  // Starts from the last byte, so the first one ends up lowest: 11 22 33 44 in hex becomes
  // 0x44332211.
  unsigned int value = 0;
  for (int i = kPasswordBytes - 1; i >= 0; --i)
    value = value << 8 | options.password[i];
  return value;
}

}  // namespace

int OpenModule(const Options& options, MorvexHandle* handle, bool* passwordProved) {
  *passwordProved = false;
  if (options.linkType != kAutoLink) {
    return KelOpenDeviceEx(handle, options.linkType, options.port, options.baudMultiplier,
                           kPacketSizeCode, options.deviceIndex);
  }
  int linkType = -1;
  // The last argument says whether a password was given; without one, a successful open proves
  // nothing about it.
  const int status = KelAutoOpen(handle, &linkType, options.address, PasswordInMemoryOrder(options),
                                 options.hasPassword ? 1 : 0);
  *passwordProved = status == 0 && options.hasPassword;
  return status;
}

void PrintMassStorageModules() {
  int modules = 0;
  KelGetUDiskNum(&modules);
  std::printf("mass-storage modules: %d\n", modules);
  if (modules == 0) HintDiskAccess();
}

void DescribeOpen(const Options& options, char* what, size_t size) {
  switch (options.linkType) {
    case DEVICE_USB:
      std::snprintf(what, size, "cannot open USB module %d", options.deviceIndex);
      break;
    case DEVICE_UDISK:
      std::snprintf(what, size, "cannot open mass-storage module %d", options.deviceIndex);
      break;
    case kAutoLink:
      std::snprintf(what, size, "no module found on any link");
      break;
    // The serial link is named by its port number, not by a device index.
    default:
      std::snprintf(what, size, "cannot open COM%d", options.port);
      break;
  }
}

}  // namespace morvex::cli
