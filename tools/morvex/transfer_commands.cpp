// Templates between the module's library and files, and the captured image to a file.
#include <cstdio>
#include <vector>

#include "bitmap_output.h"
#include "command_table.h"
#include "exit_codes.h"
#include "finger_wait.h"
#include "options.h"
#include "output.h"
#include "progress_line.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr int kPollMs = 100;
constexpr int kTransferBuffer = 1;
// The library refuses larger images; no buffer needs to be bigger.
constexpr int kLargestImage = 92160;

struct ImageUpload {
  const Session* session;
  unsigned char* buffer;
  int length;
};

int UploadImage(void* context) {
  auto* upload = static_cast<ImageUpload*>(context);
  return KelUpImage(upload->session->handle, upload->session->address, upload->buffer,
                    &upload->length);
}

// Takes an image, asking again while the sensor is empty, under the finger clock.
int CaptureImage(const Session& session, int* status) {
  return UntilFinger(
      session, "Place a finger on the sensor.", TimeoutOf(session), kPollMs,
      [&session] { return KelGetImage(session.handle, session.address); }, status);
}

int WriteRawFile(const char* path, const unsigned char* bytes, int count) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "morvex: image: cannot create %s\n", path);
    return ExitForStatus(MORVEX_ERR_FILE_CREATE);
  }
  const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(count), file);
  if (std::fclose(file) != 0 || written != static_cast<size_t>(count)) {
    std::fprintf(stderr, "morvex: image: could not write all of %s\n", path);
    return ExitForStatus(MORVEX_ERR_FILE_SIZE);
  }
  return kExitOk;
}

}  // namespace

int RunTemplateGet(const Session& session, const Values& values) {
  const int slot = static_cast<int>(values.number[0]);
  const char* path = values.text[1];
  int status = KelLoadChar(session.handle, session.address, kTransferBuffer, slot);
  if (status != 0) return ReportFailure("load template", status);
  status = KelUpChar2File(session.handle, session.address, kTransferBuffer, path);
  if (status != 0) return ReportFailure("template upload", status);
  std::printf("template %d written to %s\n", slot, path);
  return kExitOk;
}

int RunTemplatePut(const Session& session, const Values& values) {
  const char* path = values.text[0];
  const int slot = static_cast<int>(values.number[1]);
  int status = KelDownCharFromFile(session.handle, session.address, kTransferBuffer, path);
  if (status != 0) return ReportFailure("template download", status);
  status = KelStoreChar(session.handle, session.address, kTransferBuffer, slot);
  if (status != 0) return ReportFailure("store template", status);
  std::printf("template from %s stored in slot %d\n", path, slot);
  return kExitOk;
}

int RunImage(const Session& session, const Values& values) {
  const char* path = values.text[0];
  int width = 0, height = 0, byteSize = 0;
  KelGetImgSize(&width, &height, &byteSize);
  if (byteSize <= 0 || byteSize > kLargestImage) return ReportFailure("image size", -4);
  int status = 0;
  const int waited = CaptureImage(session, &status);
  if (waited != kExitOk) return waited;
  if (status != 0) return ReportFailure("capture", status);
  std::vector<unsigned char> image(static_cast<size_t>(byteSize));
  ImageUpload upload{&session, image.data(), 0};
  status = RunWithProgressLine("image upload", UploadImage, &upload);
  if (status != 0) return ReportFailure("image upload", status);
  if (NamesBitmap(path)) {
    const int exitCode = WriteBitmapFile(path, image.data());
    if (exitCode != kExitOk) return exitCode;
    std::printf("image %d x %d written to %s as a grey bitmap\n", width, height, path);
    return kExitOk;
  }
  const int exitCode = WriteRawFile(path, image.data(), byteSize);
  if (exitCode != kExitOk) return exitCode;
  std::printf("image %d x %d (%d bytes, one per pixel) written to %s\n", width, height, byteSize,
              path);
  return kExitOk;
}

}  // namespace morvex::cli
