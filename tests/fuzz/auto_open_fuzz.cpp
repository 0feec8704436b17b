// KelAutoOpen among any mass-storage units (fuzz_disks.h) and any bytes from a module on
// COM1, with and without the password proof: it opens one module or nothing, reports the
// link of what it opened, closes every candidate it did not keep, and what it keeps works.
//
// Input: byte 0 (bit 0: prove the password), the units, then the vendor read answers and the
// serial line's bytes, split at the half (the line hangs up when its bytes run out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fuzz_disks.h"
#include "settings/library_settings.h"
#include "stream_peer.h"

namespace {

constexpr unsigned kAnyModule = 0xFFFFFFFF;
constexpr int kUntouched = -7;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool checkPassword = (data[0] & 1) != 0;
  morvex::ResetSettings();
  morvex::test::ScopedFakePlatform platform;
  size_t used = 0;
  morvex::test::FuzzDisks disks(&platform, data + 1, size - 1, &used);
  const uint8_t* rest = data + 1 + used;
  const size_t restSize = size - 1 - used;
  disks.Answers(rest, restSize / 2);
  morvex::test::StreamPeer serial(rest + restSize / 2, restSize - restSize / 2, &platform.serial);
  platform.serial.Attach(1, &serial);

  MorvexHandle handle = nullptr;
  int linkType = kUntouched;
  const int status = KelAutoOpen(&handle, &linkType, kAnyModule, 0x04030201, checkPassword);
  platform.serial.FailAll(false);
  if (status != 0) {
    Require(status == -1);
    Require(handle == nullptr && linkType == kUntouched);
  } else {
    Require(handle != nullptr);
    Require(linkType == DEVICE_UDISK || linkType == DEVICE_COM);
    Require(disks.openUnits() == (linkType == DEVICE_UDISK ? 1u : 0u));
    Require(platform.serial.OpenPorts() == (linkType == DEVICE_COM ? 1 : 0));
    int count = kUntouched;
    const int answer = KelTemplateNum(handle, kAnyModule, &count);
    Require(answer >= -3 && answer <= 255);
    Require(KelCloseDeviceEx(handle) == 0);
  }
  Require(disks.openUnits() == 0);
  Require(platform.serial.OpenPorts() == 0);
  morvex::ResetSettings();
  return 0;
}
