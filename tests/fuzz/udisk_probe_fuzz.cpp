// Counting and opening modules on the mass-storage link among any mix of drive letters and
// disk interfaces, modules and disks that are no module (a failing probe, another answer, a
// short one): the count is the number of modules, an open takes one of them or fails, no
// candidate stays open, and a command on what was opened reports a documented status.
//
// Input: the units (fuzz_disks.h), one byte picking the module index, then the stream of
// vendor read answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fuzz_disks.h"

namespace {

constexpr unsigned kAnyModule = 0xFFFFFFFF;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvex::test::ScopedFakePlatform platform;
  size_t used = 0;
  morvex::test::FuzzDisks disks(&platform, data, size, &used);
  const int index = used < size ? data[used++] % 8 : 0;
  disks.Answers(data + used, size - used);

  int count = -1;
  Require(KelGetUDiskNum(&count) == 0);
  Require(count == disks.modules());
  Require(disks.openUnits() == 0);

  MorvexHandle handle = nullptr;
  const int opened = KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, index);
  Require(opened == (disks.Opens(index) ? 0 : -1));
  Require(disks.openUnits() == (opened == 0 ? 1u : 0u));
  if (opened == 0) {
    int templates = -7;
    const int status = KelTemplateNum(handle, kAnyModule, &templates);
    Require(status >= -3 && status <= 255);
    std::vector<unsigned char> templ(512);
    int length = -1;
    const int up = KelUpChar(handle, kAnyModule, 1, templ.data(), &length);
    Require(up == 0 || up == 1);
    Require(length >= 0 && length <= 512);
    Require(KelCloseDeviceEx(handle) == 0);
  }
  Require(disks.openUnits() == 0);
  return 0;
}
