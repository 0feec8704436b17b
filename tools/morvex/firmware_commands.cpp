// firmware code / firmware data: download an image file to the module, with a progress bar on
// a terminal. A real module is reprogrammed by this, so it needs --yes, as `empty` does.
#include <climits>
#include <cstdio>
#include <vector>

#include "command_table.h"
#include "exit_codes.h"
#include "file_access.h"
#include "interrupt.h"
#include "options.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr size_t kSerialCodeImageBytes = 65792;
constexpr int kBarWidth = 40;
constexpr char kBarFill[] = "########################################";
static_assert(sizeof kBarFill == kBarWidth + 1, "one mark per column");
constexpr char kCodeCommand[] = "firmware code";
constexpr char kDataCommand[] = "firmware data";

// Scripts confirm as people do: without --yes nothing is burnt.
int Confirmed(const char* command, const Options& options) {
  if (options.yes) return kExitOk;
  ReportError("%s reprograms the module; run it again with --yes to go ahead\n", command);
  return kExitKept;
}

// The whole file, 1 to `largest` bytes, into *image; the exit code.
int ReadImage(const char* command, const char* path, size_t largest,
              std::vector<unsigned char>* image) {
  const int exitCode = ReadWholeFile(command, path, largest, image);
  if (exitCode != kExitOk || !image->empty()) return exitCode;
  ReportError("%s: %s is empty\n", command, IsStdStream(path) ? "standard input" : path);
  return kExitUsage;
}

// The longest the module may go on with a download of `bytes` once the host stops: its
// acknowledges, and the rest of the bytes already on their way, at the line's speed.
int BusySeconds(size_t bytes, const Session& session) {
  constexpr int kBitsPerByte = 10;
  constexpr int kAnswerSeconds = 8;
  const int bitsPerSecond = session.options->baudMultiplier * 9600;
  return static_cast<int>(bytes * kBitsPerByte / static_cast<size_t>(bitsPerSecond)) +
         kAnswerSeconds;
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

int CheckFirmwareCode(const Options& options, Values* values) {
  const int confirmed = Confirmed(kCodeCommand, options);
  if (confirmed != kExitOk) return confirmed;
  return ReadImage(kCodeCommand, values->text[0], kSerialCodeImageBytes, &values->file);
}

int RunFirmwareCode(const Session& session, const Values& values) {
  std::vector<unsigned char> code = values.file;  // the library takes it writable
  const int mode = session.options->firmwareMode;
  if (!JsonWanted()) {
    std::printf("burning %zu bytes of code (mode %d); this takes a few seconds\n", code.size(),
                mode);
    std::fflush(stdout);
  }
  MarkExchange();
  BeforeModuleCall("code burn", BusySeconds(kSerialCodeImageBytes, session));
  const int status = KelBurnCode(session.handle, session.address, mode, code.data(),
                                 static_cast<int>(code.size()));
  if (status != 0) return ReportFailure("code burn", status);
  if (JsonWanted()) {
    std::printf("{\"burnt\":%zu,\"imageBytes\":%zu,\"mode\":%d}\n", code.size(),
                kSerialCodeImageBytes, mode);
  } else {
    std::printf("code burnt: the module took all %zu bytes of the image\n", kSerialCodeImageBytes);
  }
  return kExitOk;
}

int CheckFirmwareData(const Options& options, Values* values) {
  if (!options.hasTarget) {
    ReportError("%s: --target HEX is required\n", kDataCommand);
    return kExitUsage;
  }
  const int confirmed = Confirmed(kDataCommand, options);
  if (confirmed != kExitOk) return confirmed;
  return ReadImage(kDataCommand, values->text[0], INT_MAX, &values->file);
}

int RunFirmwareData(const Session& session, const Values& values) {
  std::vector<unsigned char> data = values.file;
  const Options& options = *session.options;
  const auto download = options.acked ? KelDownElfDataX : KelDownElfData;
  MarkExchange();
  BeforeModuleCall("data download", BusySeconds(data.size(), session));
  void* progress = StartProgressBar();
  const int status = download(session.handle, session.address, options.target, data.data(),
                              static_cast<int>(data.size()), options.firmwareOption, progress);
  EndProgressBar();
  if (status != 0) return ReportFailure("data download", status);
  if (JsonWanted()) {
    std::printf("{\"downloaded\":%zu,\"target\":\"%08X\"}\n", data.size(), options.target);
  } else {
    std::printf("downloaded %zu bytes to 0x%08X: the module confirmed them\n", data.size(),
                options.target);
  }
  return kExitOk;
}

}  // namespace morvex::cli
