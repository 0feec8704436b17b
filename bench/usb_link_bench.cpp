// What the USB driver link costs beside the device: a command cycle and the image upload's
// halved block read through the real link code, the fake driver and the virtual module.
#include <benchmark/benchmark.h>

#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "fake_usb_driver.h"
#include "link/usb_link.h"
#include "packets.h"
#include "virtual_module.h"

namespace {

constexpr unsigned kAnyModule = 0xFFFFFFFF;
constexpr int kImageBytes = 73728;
constexpr uint8_t kUpImage = 0x0A;

// Module 0 behind the fake driver, open, with finger 1 on its sensor.
struct FakeDriverLink {
  FakeDriverLink() {
    module.SetFinger(1);
    driver.Attach(&module);
    if (KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0) != 0) handle = nullptr;
  }
  ~FakeDriverLink() { KelCloseDeviceEx(handle); }

  morvex::test::ScopedFakePlatform platform;
  morvex::test::VirtualUsbDriver driver{&platform};
  morvex::sim::VirtualModule module;
  MorvexHandle handle = nullptr;
};

void EchoOverFakeDriver(benchmark::State& state) {
  FakeDriverLink link;
  if (link.handle == nullptr) {
    state.SkipWithError("the fake driver's module did not open");
    return;
  }
  for (auto _ : state) {
    // Records of every request and transfer would grow without end.
    link.driver.requests.clear();
    link.driver.pipeCalls.clear();
    link.driver.written.clear();
    benchmark::DoNotOptimize(KelGetEcho(link.handle, kAnyModule));
  }
}
BENCHMARK(EchoOverFakeDriver);

void ImageReadInHalvesOverFakeDriver(benchmark::State& state) {
  FakeDriverLink link;
  if (link.handle == nullptr || KelGetImage(link.handle, kAnyModule) != 0) {
    state.SkipWithError("no image on the fake driver's module");
    return;
  }
  const morvex::test::Bytes command = morvex::test::Frame(kAnyModule, PID_COMMAND, {kUpImage});
  std::vector<uint8_t> image(kImageBytes);
  for (auto _ : state) {
    link.driver.requests.clear();
    link.driver.pipeCalls.clear();
    link.driver.written.clear();
    morvex::UsbCommandWrite(link.handle, command.data(), static_cast<int>(command.size()));
    benchmark::DoNotOptimize(morvex::UsbHalvedRead(link.handle, image.data(), kImageBytes));
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(ImageReadInHalvesOverFakeDriver);

}  // namespace
