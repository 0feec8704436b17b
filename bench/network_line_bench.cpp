// Command cycles over a local serial server (Debian's ser2net, raw TCP and RFC 2217) against
// the same over the pty itself, each to a morvex-sim of its own at 115200 bit/s: what the
// converter's hop costs. The converter cases are skipped without ser2net.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "ser2net_process.h"
#include "sim_process.h"

namespace {

constexpr unsigned kAnyModule = 0xFFFFFFFF;
constexpr int kMultiplier115200 = 12;
// These values travel as benchmark arguments and are cast back from state.range(0) and
// state.range(1), so the case lists below must keep that argument order.
enum Line { kPty, kRawTcp, kRfc2217 };
enum Cycle { kEcho, kTemplateUpload };

void CommandCycles(benchmark::State& state) {
  const Line line = static_cast<Line>(state.range(0));
  const Cycle cycle = static_cast<Cycle>(state.range(1));
  std::vector<std::string> options = {"--baud", "12", "--finger", "2"};
  if (state.range(2) != 0) options.push_back("--pace");
  morvex::test::SimProcess sim(options);
  if (sim.path().empty()) {
    state.SkipWithError("morvex-sim did not start");
    return;
  }
  // Declared after sim and so destroyed before it: the converter goes away while the pty it serves
  // still exists, on early returns too.
  std::unique_ptr<morvex::test::Ser2netProcess> converter;
  std::string name = sim.path();
  if (line != kPty) {
    if (morvex::test::Ser2netProgram().empty()) {
      state.SkipWithError("skipped: ser2net is not installed");
      return;
    }
    converter = std::make_unique<morvex::test::Ser2netProcess>(sim.path(), "115200n82");
    if (!converter->running()) {
      state.SkipWithError("ser2net did not start");
      return;
    }
    name = line == kRawTcp ? converter->RawName() : converter->Rfc2217Name();
  }
  // Opening port 1 looks up this variable, so it must be set first; it holds either the pty's path
  // or the converter's network name.
  setenv("MORVEX_COM1", name.c_str(), 1);
  MorvexHandle handle = nullptr;
  if (KelOpenDeviceEx(&handle, DEVICE_COM, 1, kMultiplier115200, 2, 0) != 0) {
    state.SkipWithError("the port did not open");
    return;
  }
  // An upload needs feature buffer 1 filled; one capture before the loop does that and stays out
  // of the timing. A failure here does not return: the skipped state makes the loop run zero
  // times, and the handle is still closed below.
  if (cycle == kTemplateUpload &&
      (KelGetImage(handle, kAnyModule) != 0 || KelGenChar(handle, kAnyModule, 1) != 0)) {
    state.SkipWithError("no feature file to upload");
  }
  // KelUpChar stores at most 2048 bytes on a serial handle.
  unsigned char feature[2048];
  for (auto _ : state) {
    int length = 0;
    const int status = cycle == kEcho ? KelGetEcho(handle, kAnyModule)
                                      : KelUpChar(handle, kAnyModule, 1, feature, &length);
    if (status != 0) {
      state.SkipWithError("the command failed");
      // SkipWithError does not leave a range-for loop by itself, hence the break.
      break;
    }
  }
  KelCloseDeviceEx(handle);
  unsetenv("MORVEX_COM1");
}
// 3 lines x 2 cycles x 2 pacings give 12 cases. Real time is used because waiting for the other
// processes costs this one hardly any CPU time.
BENCHMARK(CommandCycles)
    ->ArgNames({"line", "cycle", "paced"})
    ->ArgsProduct({{kPty, kRawTcp, kRfc2217}, {kEcho, kTemplateUpload}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
