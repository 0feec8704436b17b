// firmware code / firmware data: download an image file to the module, with a progress bar on
// a terminal. A real module is reprogrammed by this, so at a terminal it needs --yes.
#include <climits>
#include <cstdio>
#include <vector>

#include "command_table.h"
#include "exit_codes.h"
#include "options.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr long kSerialCodeImageBytes = 65792;
constexpr int kBarWidth = 40;
constexpr char kBarFill[] = "########################################";
static_assert(sizeof kBarFill == kBarWidth + 1, "one mark per column");
constexpr char kCodeCommand[] = "firmware code";
constexpr char kDataCommand[] = "firmware data";

// Someone at a terminal confirms with --yes; scripts (no terminal) go ahead.
bool Confirmed(const char* command, const Options& options) {
  if (options.yes || !StdinIsTerminal()) return true;
  std::fprintf(stderr, "morvex: %s reprograms the module; run it again with --yes to go ahead\n",
               command);
  return false;
}

// The whole file, 1 to `largest` bytes; false after a message.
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
  const char* problem = failed           ? "cannot be read"
                        : tooLong        ? "is too long"
                        : image->empty() ? "is empty"
                                         : nullptr;
  if (problem == nullptr) return true;
  std::fprintf(stderr, "morvex: %s: %s %s", command, path, problem);
  if (tooLong) std::fprintf(stderr, " (longer than %ld bytes)", largest);
  std::fputc('\n', stderr);
  return false;
}

bool gBarShown = false;

// Redraws the bar in place; only used on a terminal.
void ShowPosition(int position) {
  const int filled = position * kBarWidth / 100;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, kBarFill, kBarWidth - filled, "", position);
  std::fflush(stderr);
  gBarShown = true;
}

void* StartProgressBar() {
  gBarShown = false;
  return StderrIsTerminal() ? ProgressArgument(ShowPosition) : nullptr;
}

void EndProgressBar() {
  if (gBarShown) std::fputc('\n', stderr);
}

}  // namespace

bool CheckFirmwareCode(const Options& options, const Values& values) {
  std::vector<unsigned char> code;
  return Confirmed(kCodeCommand, options) &&
         ReadImage(kCodeCommand, values.text[0], kSerialCodeImageBytes, &code);
}

int RunFirmwareCode(const Session& session, const Values& values) {
  std::vector<unsigned char> code;
  if (!ReadImage(kCodeCommand, values.text[0], kSerialCodeImageBytes, &code)) return kExitUsage;
  const int mode = session.options->firmwareMode;
  std::printf("burning %zu bytes of code (mode %d); this takes a few seconds\n", code.size(), mode);
  std::fflush(stdout);
  const int status = KelBurnCode(session.handle, session.address, mode, code.data(),
                                 static_cast<int>(code.size()));
  if (status != 0) return ReportFailure("code burn", status);
  std::printf("code burnt: the module took all %ld bytes of the image\n", kSerialCodeImageBytes);
  return kExitOk;
}

bool CheckFirmwareData(const Options& options, const Values& values) {
  if (!options.hasTarget) {
    std::fprintf(stderr, "morvex: %s: --target HEX is required\n", kDataCommand);
    return false;
  }
  std::vector<unsigned char> data;
  return Confirmed(kDataCommand, options) &&
         ReadImage(kDataCommand, values.text[0], INT_MAX, &data);
}

int RunFirmwareData(const Session& session, const Values& values) {
  std::vector<unsigned char> data;
  if (!ReadImage(kDataCommand, values.text[0], INT_MAX, &data)) return kExitUsage;
  const Options& options = *session.options;
  const auto download = options.acked ? KelDownElfDataX : KelDownElfData;
  void* progress = StartProgressBar();
  const int status = download(session.handle, session.address, options.target, data.data(),
                              static_cast<int>(data.size()), options.firmwareOption, progress);
  EndProgressBar();
  if (status != 0) return ReportFailure("data download", status);
  std::printf("downloaded %zu bytes to 0x%08X: the module confirmed them\n", data.size(),
              options.target);
  return kExitOk;
}

}  // namespace morvex::cli
