// Saving, reading and building grey bitmaps of the default 256 x 288 image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "settings/library_settings.h"

namespace {

// Both file benchmarks share this one path, so each removes the file once its loop ends.
std::string BenchFile() {
  return (std::filesystem::temp_directory_path() / "morvex-bench.bmp").string();
}

void BM_ImgData2BmpFile(benchmark::State& state) {
  // The writer reads width x height bytes as the process-wide settings say; the vector holds 256 x
  // 288 = 73728, so larger settings would run past its end.
  morvex::ResetSettings();
  const std::vector<uint8_t> image(256 * 288, 0x80);
  const std::string path = BenchFile();
  for (auto _ : state)
    benchmark::DoNotOptimize(KelImgData2BMP(image.data(), path.c_str()));
  std::remove(path.c_str());
}
BENCHMARK(BM_ImgData2BmpFile)->Unit(benchmark::kMicrosecond);

void BM_GetImgDataFromBmpFile(benchmark::State& state) {
  morvex::ResetSettings();
  std::vector<uint8_t> image(256 * 288, 0x80);
  const std::string path = BenchFile();
  // Written once outside the timing: 1078 + 73728 = 74806 bytes, just enough for the reader, which
  // takes 73728 bytes from offset 1078.
  KelImgData2BMP(image.data(), path.c_str());
  int length = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(KelGetImgDataFromBMP(nullptr, path.c_str(), image.data(), &length));
  std::remove(path.c_str());
}
BENCHMARK(BM_GetImgDataFromBmpFile)->Unit(benchmark::kMicrosecond);

void BM_FingerData2BmpData(benchmark::State& state) {
  const std::vector<uint8_t> image(256 * 288, 0x80);
  // The size the call reports when given a null buffer; a real build writes 74806 bytes and leaves
  // size at 0.
  std::vector<uint8_t> bitmap(75258);
  int size = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(KelFingerData2BMPData(image.data(), bitmap.data(), &size));
}
BENCHMARK(BM_FingerData2BmpData)->Unit(benchmark::kMicrosecond);

}  // namespace
