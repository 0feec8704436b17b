// The convenience calls against whatever a mass-storage module answers: Daru_OpenDevice among
// any units (fuzz_disks.h), then Daru_Capture or Daru_GenChar with their capture waits, and
// Daru_MakeBMP of what was captured. Buffers are exactly the documented size, statuses
// documented ones, lengths within the buffers, and nothing stays open.
//
// Input: byte 0 (bit 0: GenChar instead of Capture, bit 1: null length pointer), the units,
// then the vendor read answers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fuzz_disks.h"
#include "settings/library_settings.h"

namespace {

constexpr int kImageBytes = 256 * 288;
constexpr int kTemplateBytes = 512;
constexpr int kUntouched = -7;

void Require(bool condition) {
  if (!condition) std::abort();
}

const std::string& BitmapPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/morvex-convenience-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    Require(made != nullptr);
    return std::string(made) + "/capture.bmp";
  }();
  return path;
}

bool IsStatus(int status) {
  return status >= -4 && status <= 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool genChar = (data[0] & 1) != 0;
  const bool nullLength = (data[0] & 2) != 0;
  morvex::ResetSettings();
  morvex::test::ScopedFakePlatform platform;
  size_t used = 0;
  morvex::test::FuzzDisks disks(&platform, data + 1, size - 1, &used);
  disks.Answers(data + 1 + used, size - 1 - used);

  MorvexHandle handle = nullptr;
  const int opened = Daru_OpenDevice(&handle);
  Require(opened == (disks.Opens(0) ? 0 : -1));
  if (opened != 0) {
    Require(disks.openUnits() == 0);
    return 0;
  }
  int length = kUntouched;
  int* lengthOut = nullLength ? nullptr : &length;
  if (genChar) {
    std::vector<unsigned char> templ(kTemplateBytes);
    const int status = Daru_GenChar(handle, templ.data(), lengthOut);
    Require(IsStatus(status));
    Require(length == kUntouched || (length >= 0 && length <= kTemplateBytes));
  } else {
    std::vector<unsigned char> image(kImageBytes);
    const int status = Daru_Capture(handle, image.data(), lengthOut);
    Require(IsStatus(status));
    Require(!nullLength || status == -1);
    Require(length == kUntouched || (length >= 0 && length <= kImageBytes));
    if (status == 0) Require(Daru_MakeBMP(image.data(), BitmapPath().c_str()) == 0);
  }
  Require(Daru_CloseDevice(handle) == 0);
  Require(disks.openUnits() == 0);
  morvex::ResetSettings();
  return 0;
}
