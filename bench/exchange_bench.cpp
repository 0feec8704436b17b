// What one exchange costs: the pure packet work, a command cycle through the serial link on
// the fake line (the library's and the virtual module's own time), and the same command over
// a real pty to a morvex-sim process, unpaced and paced at the line rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "module_peer.h"
#include "protocol/packet.h"
#include "sim_process.h"
#include "virtual_module.h"

namespace {

constexpr unsigned kAnyModule = 0xFFFFFFFF;

void FrameAndVerify(benchmark::State& state) {
  const int payloadLength = static_cast<int>(state.range(0));
  std::vector<uint8_t> payload(static_cast<size_t>(payloadLength), 0x5A);
  uint8_t body[morvex::kBodyBufferSize];
  uint8_t frame[morvex::kFrameBufferSize];
  uint8_t received[morvex::kBodyBufferSize];
  for (auto _ : state) {
    morvex::BuildPacketBody(body, morvex::kPidData, payloadLength, payload.data());
    int frameLength = 0;
    morvex::FramePacket(kAnyModule, body, morvex::BodySize(body), frame, &frameLength);
    int bodyLength = 0;
    benchmark::DoNotOptimize(morvex::VerifyFrame(frame, frameLength, received, &bodyLength));
  }
  state.SetBytesProcessed(state.iterations() * payloadLength);
}
BENCHMARK(FrameAndVerify)->Arg(32)->Arg(128)->Arg(256);

// COM1 open at 115200 on the fake platform, with finger 1 on the virtual module's sensor.
struct FakeLine {
  FakeLine() {
    module.SetFinger(1);
    platform.serial.Attach(1, &peer);
    if (KelOpenDeviceEx(&handle, DEVICE_COM, 1, 12, 2, 0) != 0) handle = nullptr;
  }
  ~FakeLine() { KelCloseDeviceEx(handle); }

  morvex::test::ScopedFakePlatform platform;
  morvex::sim::VirtualModule module;
  morvex::test::ModulePeer peer{&module};
  MorvexHandle handle = nullptr;
};

// One command through the real serial link code, the fake port and the virtual module.
void CommandOnFakeLine(benchmark::State& state) {
  FakeLine line;
  const MorvexHandle handle = line.handle;
  if (handle == nullptr) {
    state.SkipWithError("the fake port did not open");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(KelGetEcho(handle, kAnyModule));
}
BENCHMARK(CommandOnFakeLine);

// Enrol once, then search the whole library: the virtual module's matching dominates.
void SearchOnFakeLine(benchmark::State& state) {
  FakeLine line;
  const MorvexHandle handle = line.handle;
  if (handle == nullptr) {
    state.SkipWithError("the fake port did not open");
    return;
  }
  for (int buffer = 1; buffer <= 2; ++buffer) {
    KelGetImage(handle, kAnyModule);
    KelGenChar(handle, kAnyModule, buffer);
  }
  KelRegModule(handle, kAnyModule);
  for (int slot = 0; slot < state.range(0); ++slot)
    KelStoreChar(handle, kAnyModule, 1, slot);
  for (auto _ : state) {
    int found = 0;
    int score = 0;
    benchmark::DoNotOptimize(
        KelSearch(handle, kAnyModule, 1, 0, static_cast<int>(state.range(0)), &found, &score));
  }
}
BENCHMARK(SearchOnFakeLine)->Arg(1)->Arg(100);

// The same echo over a pty to a morvex-sim process, in real time, at 115200 bit/s.
void EchoOverPty(benchmark::State& state) {
  std::vector<std::string> options = {"--baud", "12"};  // the module at the line's rate
  if (state.range(0) != 0) options.push_back("--pace");
  morvex::test::SimProcess sim(options);
  if (sim.path().empty()) {
    state.SkipWithError("morvex-sim did not start");
    return;
  }
  setenv("MORVEX_COM1", sim.path().c_str(), 1);
  MorvexHandle handle = nullptr;
  if (KelOpenDeviceEx(&handle, DEVICE_COM, 1, 12, 2, 0) != 0) {
    state.SkipWithError("the pty did not open");
    return;
  }
  for (auto _ : state) {
    if (KelGetEcho(handle, kAnyModule) != 0) {
      state.SkipWithError("no echo");
      break;
    }
  }
  KelCloseDeviceEx(handle);
  sim.Stop();
}
BENCHMARK(EchoOverPty)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
