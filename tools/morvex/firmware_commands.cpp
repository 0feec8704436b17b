// firmware code / firmware data: download an image file to the module, with a progress bar on
// a terminal. A real module is reprogrammed by this, so on a terminal it needs --yes.
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command_table.h"
#include "exit_codes.h"
#include "options.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr long kHighestByte = 0xFF;
constexpr int kDefaultMode = 1;  // what an online update sends
constexpr long kSerialCodeImageBytes = 65792;
constexpr int kBarWidth = 40;
constexpr char kCodeCommand[] = "firmware code";
constexpr char kDataCommand[] = "firmware data";
const char* const kCodeOptions[] = {"--mode", "--yes", nullptr};
const char* const kDataOptions[] = {"--target", "--option", "--acked", "--yes", nullptr};

struct FirmwareOptions {
  long mode = kDefaultMode;
  long option = 0;
  unsigned int target = 0;
  bool hasTarget = false;
  bool acked = false;
  bool yes = false;
};

bool BadOption(const char* command, const char* option, const char* value) {
  std::fprintf(stderr, "morvex: %s: bad value for %s: %s\n", command, option,
               value != nullptr ? value : "(none)");
  return false;
}

// Reads the "--name [value]" words after the file; `allowed` lists what this command takes.
bool ParseFirmwareOptions(const char* command, const Values& values, const char* const* allowed,
                          FirmwareOptions* options) {
  for (int i = 0; i < values.optionCount; ++i) {
    const char* name = values.options[i];
    bool known = false;
    for (const char* const* a = allowed; *a != nullptr; ++a)
      known = known || std::strcmp(*a, name) == 0;
    if (!known) {
      std::fprintf(stderr, "morvex: %s: unknown option %s\n", command, name);
      return false;
    }
    const char* value = i + 1 < values.optionCount ? values.options[i + 1] : nullptr;
    if (std::strcmp(name, "--yes") == 0) {
      options->yes = true;
    } else if (std::strcmp(name, "--acked") == 0) {
      options->acked = true;
    } else if (std::strcmp(name, "--mode") == 0) {
      if (!ParseDecimal(value, 0, kHighestByte, &options->mode))
        return BadOption(command, name, value);
      ++i;
    } else if (std::strcmp(name, "--option") == 0) {
      if (!ParseDecimal(value, 0, kHighestByte, &options->option))
        return BadOption(command, name, value);
      ++i;
    } else if (std::strcmp(name, "--target") == 0) {
      if (!ParseHex32(value, &options->target)) return BadOption(command, name, value);
      options->hasTarget = true;
      ++i;
    }
  }
  return true;
}

// Someone at a terminal confirms with --yes; scripts (no terminal) go ahead.
bool Confirmed(const char* command, const FirmwareOptions& options) {
  if (options.yes || !InputIsTerminal()) return true;
  std::fprintf(stderr, "morvex: %s reprograms the module; run it again with --yes to go ahead\n",
               command);
  return false;
}

// The whole file; false after a message.
bool ReadImage(const char* command, const char* path, long largest,
               std::vector<unsigned char>* image) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "morvex: %s: cannot open %s\n", command, path);
    return false;
  }
  unsigned char chunk[4096];
  size_t got = 0;
  bool tooLong = false;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (static_cast<long>(image->size() + got) > largest) {
      tooLong = true;
      break;
    }
    image->insert(image->end(), chunk, chunk + got);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "morvex: %s: cannot read %s\n", command, path);
    return false;
  }
  if (tooLong) {
    std::fprintf(stderr, "morvex: %s: %s is longer than %ld bytes\n", command, path, largest);
    return false;
  }
  if (image->empty()) {
    std::fprintf(stderr, "morvex: %s: %s is empty\n", command, path);
    return false;
  }
  return true;
}

bool gBarShown = false;

// Redraws the bar in place; only called on a terminal.
void ShowPosition(int position) {
  const int filled = position * kBarWidth / 100;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
               kBarWidth - filled, "", position);
  std::fflush(stderr);
  gBarShown = true;
}

void* ProgressBar() {
  gBarShown = false;
  return ErrorIsTerminal() ? ProgressArgument(ShowPosition) : nullptr;
}

void EndProgressBar() {
  if (gBarShown) std::fputc('\n', stderr);
}

}  // namespace

bool CheckFirmwareCode(const Values& values) {
  FirmwareOptions options;
  std::vector<unsigned char> code;
  return ParseFirmwareOptions(kCodeCommand, values, kCodeOptions, &options) &&
         Confirmed(kCodeCommand, options) &&
         ReadImage(kCodeCommand, values.text[0], kSerialCodeImageBytes, &code);
}

int RunFirmwareCode(const Session& session, const Values& values) {
  FirmwareOptions options;
  std::vector<unsigned char> code;
  if (!ParseFirmwareOptions(kCodeCommand, values, kCodeOptions, &options) ||
      !ReadImage(kCodeCommand, values.text[0], kSerialCodeImageBytes, &code))
    return kExitUsage;
  std::printf("burning %zu bytes of code (mode %ld); this takes a few seconds\n", code.size(),
              options.mode);
  std::fflush(stdout);
  const int status = KelBurnCode(session.handle, session.address, static_cast<int>(options.mode),
                                 code.data(), static_cast<int>(code.size()));
  if (status != 0) return ReportFailure("code burn", status);
  std::printf("code burnt: the module took all %ld bytes of the image\n", kSerialCodeImageBytes);
  return kExitOk;
}

bool CheckFirmwareData(const Values& values) {
  FirmwareOptions options;
  if (!ParseFirmwareOptions(kDataCommand, values, kDataOptions, &options)) return false;
  if (!options.hasTarget) {
    std::fprintf(stderr, "morvex: %s: --target HEX is required\n", kDataCommand);
    return false;
  }
  std::vector<unsigned char> data;
  return Confirmed(kDataCommand, options) &&
         ReadImage(kDataCommand, values.text[0], INT_MAX, &data);
}

int RunFirmwareData(const Session& session, const Values& values) {
  FirmwareOptions options;
  std::vector<unsigned char> data;
  if (!ParseFirmwareOptions(kDataCommand, values, kDataOptions, &options) ||
      !ReadImage(kDataCommand, values.text[0], INT_MAX, &data))
    return kExitUsage;
  const auto download = options.acked ? KelDownElfDataX : KelDownElfData;
  void* progress = ProgressBar();
  const int status =
      download(session.handle, session.address, options.target, data.data(),
               static_cast<int>(data.size()), static_cast<int>(options.option), progress);
  EndProgressBar();
  if (status != 0) return ReportFailure("data download", status);
  std::printf("downloaded %zu bytes to 0x%08X: the module confirmed them\n", data.size(),
              options.target);
  return kExitOk;
}

}  // namespace morvex::cli
