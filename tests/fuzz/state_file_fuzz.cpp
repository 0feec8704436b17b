// morvex-sim's state loader on any file: it loads only what is in range (slots inside the
// library, notepad pages 0..15), leaves the module as it was on a bad line, and what it
// loaded saves and loads back to the same state.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flash_library.h"
#include "module_state.h"
#include "state_file.h"
#include "virtual_module.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/morvex-state-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    Require(made != nullptr);
    return std::string(made);
  }();
  return folder;
}

void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr);
  Require(size == 0 || std::fwrite(data, 1, size, file) == size);
  Require(std::fclose(file) == 0);
}

bool SameFlash(morvex::sim::VirtualModule& a, morvex::sim::VirtualModule& b) {
  const auto& x = a.state();
  const auto& y = b.state();
  return x.address == y.address && x.password == y.password && x.notepad == y.notepad &&
         x.slotUsed == y.slotUsed && x.library == y.library;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loader's messages for bad files would bury the fuzzer's own output.
  stderr = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex::sim;
  const std::string path = Folder() + "/state";
  WriteWhole(path, data, size);
  VirtualModule module(3);
  module.SetPassword(0x01020304);
  const StateLoad load = LoadState(path, &module);
  if (load != StateLoad::kLoaded) {
    Require(load == StateLoad::kBad);
    VirtualModule fresh(3);
    fresh.SetPassword(0x01020304);
    Require(SameFlash(module, fresh));
    return 0;
  }
  const int slots = LibrarySize(module.state());
  Require(slots >= 1 && slots <= 0xFFFF);
  Require(module.state().library.size() >= static_cast<size_t>(slots));

  const std::string copy = Folder() + "/copy";
  Require(SaveState(copy, module));
  VirtualModule again(3);
  Require(LoadState(copy, &again) == StateLoad::kLoaded);
  Require(SameFlash(module, again));
  unlink(copy.c_str());
  return 0;
}
