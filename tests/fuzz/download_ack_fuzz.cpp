// The acknowledges of the downloads on the serial line, whatever the module answers: the
// go-ahead and final acknowledge of a code burn, the interim acknowledges of the data
// downloads, and the acknowledge before a template, image or notepad download. Every status
// must be a documented one, the progress positions must run 0..100 in order, the caller's
// data must stay as the header says, and the call must end within its time limits.
//
// Input: byte 0 picks the download, byte 1 the packet size code (low 2 bits); the rest is
// the module's side, after which the line hangs up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "settings/library_settings.h"
#include "stream_peer.h"

namespace {

constexpr unsigned kAddress = 0xFFFFFFFF;
constexpr int kCodeBytes = 300;
constexpr int kDataBytes = 9000;  // past two interim acknowledges of KelDownElfDataX
// A download's limits on the fake clock: every acknowledge twice 8000 ms plus a read, the
// pauses between packets and the 5000 ms settling of the firmware calls.
constexpr uint32_t kMostMs = 10 * 60 * 1000;

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Progress {
  std::vector<int> positions;
  static void Set(void* context, int position) {
    static_cast<Progress*>(context)->positions.push_back(position);
  }
};

bool InOrder(const std::vector<int>& positions) {
  for (size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] < 0 || positions[i] > 100) return false;
    if (i > 0 && positions[i] < positions[i - 1]) return false;
  }
  return true;
}

std::vector<unsigned char> Pattern(size_t size) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  return bytes;
}

using Download = std::function<int(MorvexHandle, void* progress)>;

const std::vector<Download>& Downloads() {
  static const std::vector<Download> downloads = {
      [](MorvexHandle h, void*) {
        std::vector<unsigned char> code = Pattern(kCodeBytes);
        const int status = KelBurnCode(h, kAddress, 1, code.data(), kCodeBytes);
        // The code is swapped once the command went out, whatever came after.
        const std::vector<unsigned char> original = Pattern(kCodeBytes);
        Require(code == original || (code[0] == original[1] && code[1] == original[0]));
        return status;
      },
      [](MorvexHandle h, void* progress) {
        const std::vector<unsigned char> data = Pattern(kDataBytes);
        return KelDownElfData(h, kAddress, 0x10000, data.data(), kDataBytes, 1, progress);
      },
      [](MorvexHandle h, void* progress) {
        const std::vector<unsigned char> data = Pattern(kDataBytes);
        return KelDownElfDataX(h, kAddress, 0x10000, data.data(), kDataBytes, 1, progress);
      },
      [](MorvexHandle h, void*) {
        const std::vector<unsigned char> templ = Pattern(512);
        return KelDownChar(h, kAddress, 1, templ.data(), 512);
      },
      [](MorvexHandle h, void*) {
        const std::vector<unsigned char> templ = Pattern(512);
        return KelDownChar_Test(h, kAddress, 2, templ.data(), 512, kAddress, 40, 0xEF01, 0, 0);
      },
      [](MorvexHandle h, void*) {
        const std::vector<unsigned char> image = Pattern(256 * 288);
        return KelDownImage(h, kAddress, image.data(), 256 * 288);
      },
      [](MorvexHandle h, void*) {
        const unsigned char page[32] = {1, 2, 3};
        return KelWriteInfo(h, kAddress, 3, page);
      },
  };
  return downloads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Download& download = Downloads()[data[0] % Downloads().size()];
  morvex::ResetSettings();
  morvex::test::ScopedFakePlatform platform;
  morvex::test::StreamPeer module(data + 2, size - 2, &platform.serial);
  platform.serial.Attach(1, &module);
  MorvexHandle handle = nullptr;
  Require(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, data[1] & 3, 0) == 0);
  Progress progress;
  MorvexProgress bar{&Progress::Set, &progress};
  const uint32_t start = platform.clock.now();
  const int status = download(handle, &bar);
  Require(status >= -4 && status <= 255);
  Require(platform.clock.now() - start <= kMostMs);
  Require(InOrder(progress.positions));
  platform.serial.FailAll(false);
  Require(KelCloseDeviceEx(handle) == 0);
  Require(platform.serial.OpenPorts() == 0);
  morvex::ResetSettings();
  return 0;
}
