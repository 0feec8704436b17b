// Counting mass-storage modules, and finding and opening a module on whatever link it is:
// USB driver, then mass storage, then COM1 at five speeds, each optionally proved with the
// module password.
#include <cstdint>

#include "MorvexAPIEx.h"
#include "link/udisk_link.h"
#include "link/usb_link.h"

namespace morvex {
namespace {

constexpr int kAutoPacketSizeCode = 2;  // 128-byte data packets
constexpr int kFirstModule = 0;
constexpr int kAutoPort = 1;
// COM1's speeds in the order they are tried, as multipliers of 9600 bit/s.
constexpr int kAutoBaudMultipliers[] = {6, 12, 4, 2, 1};

struct Attempt {
  MorvexHandle* handleOut;
  unsigned int address;
  uint8_t password[4];
  bool checkPassword;
};

// Opens one candidate and keeps it when no proof is asked or the module accepts the password;
// a rejected candidate is closed and the caller's variable cleared.
bool TryOpen(const Attempt& attempt, int linkType, int baudMultiplier) {
  if (KelOpenDeviceEx(attempt.handleOut, linkType, kAutoPort, baudMultiplier, kAutoPacketSizeCode,
                      kFirstModule) != 0) {
    return false;
  }
  if (!attempt.checkPassword ||
      KelVfyPwd(*attempt.handleOut, attempt.address, attempt.password) == 0) {
    return true;
  }
  KelCloseDeviceEx(*attempt.handleOut);
  *attempt.handleOut = nullptr;
  return false;
}

int Accepted(int* linkTypeOut, int linkType) {
  if (linkTypeOut != nullptr) *linkTypeOut = linkType;
  return 0;
}

}  // namespace

}  // namespace morvex

extern "C" int MORVEX_CALL KelGetUDiskNum(int* count) {
  if (count != nullptr) *count = morvex::UDiskCountDevices();
  return 0;
}

extern "C" int MORVEX_CALL KelAutoOpen(MorvexHandle* handleOut, int* linkTypeOut,
                                       unsigned int nAddr, unsigned int password,
                                       int checkPassword) {
  using namespace morvex;
  if (handleOut == nullptr) return -1;
  KelCloseDeviceEx(*handleOut);
  *handleOut = nullptr;

  // The password travels in memory order: least significant byte first.
  const Attempt attempt{
      handleOut,
      nAddr,
      {static_cast<uint8_t>(password), static_cast<uint8_t>(password >> 8),
       static_cast<uint8_t>(password >> 16), static_cast<uint8_t>(password >> 24)},
      checkPassword != 0};
  const int usbModules = UsbCountDevices();
  const int diskModules = UDiskCountDevices();
  if (usbModules > 0 && TryOpen(attempt, DEVICE_USB, 0)) return Accepted(linkTypeOut, DEVICE_USB);
  if (diskModules > 0 && TryOpen(attempt, DEVICE_UDISK, 0)) {
    return Accepted(linkTypeOut, DEVICE_UDISK);
  }
  for (int multiplier : kAutoBaudMultipliers) {
    if (TryOpen(attempt, DEVICE_COM, multiplier)) return Accepted(linkTypeOut, DEVICE_COM);
  }
  return -1;
}
