// The morvex tool's command line: any arguments (the input cut at zero bytes) are either
// refused or give options inside their documented ranges, with the command words taken from
// the arguments themselves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"

namespace {

constexpr size_t kMostArguments = 64;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Messages for bad options would bury the fuzzer's own output.
  stderr = std::fopen("/dev/null", "w");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each argument on the heap, exactly as long as it is, so a read past one is seen.
  std::vector<std::vector<char>> arguments = {{'m', 'o', 'r', 'v', 'e', 'x', '\0'}};
  std::vector<char> current;
  for (size_t i = 0; i < size && arguments.size() < kMostArguments; ++i) {
    if (data[i] == '\0') {
      current.push_back('\0');
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() && arguments.size() < kMostArguments) {
    current.push_back('\0');
    arguments.push_back(current);
  }
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  morvex::cli::Options options;
  if (!morvex::cli::ParseOptions(static_cast<int>(arguments.size()), argv.data(), &options)) {
    return 0;
  }
  Require(options.port >= 1 && options.port <= 16);
  Require(options.baudMultiplier >= 1 && options.baudMultiplier <= 12);
  Require(options.timeoutSeconds >= 1 && options.timeoutSeconds <= 3600);
  Require(options.deviceIndex >= 0 && options.deviceIndex <= 126);
  Require(options.firmwareMode >= 0 && options.firmwareMode <= 255);
  Require(options.firmwareOption >= 0 && options.firmwareOption <= 255);
  Require(options.linkType == morvex::cli::kAutoLink || options.linkType == DEVICE_USB ||
          options.linkType == DEVICE_COM || options.linkType == DEVICE_UDISK);
  for (char* word : options.words) {
    bool fromArguments = false;
    for (size_t i = 1; i + 1 < argv.size(); ++i)
      fromArguments = fromArguments || word == argv[i];
    Require(fromArguments);
  }
  morvex::cli::ForgetPassword(&options);
  for (unsigned char byte : options.password)
    Require(byte == 0);
  return 0;
}
