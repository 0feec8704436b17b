// Templates between the module's library and files, and the captured image to a file.
#include <cstdio>
#include <vector>

#include "bitmap_output.h"
#include "command_table.h"
#include "exit_codes.h"
#include "file_access.h"
#include "finger_wait.h"
#include "interrupt.h"
#include "library_slots.h"
#include "options.h"
#include "output.h"
#include "progress_line.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr int kPollMs = 100;
// The buffer number that both halves of a template transfer must share: load then upload, or
// download then store.
constexpr int kTransferBuffer = 1;
// The library refuses larger images; no buffer needs to be bigger.
constexpr int kLargestImage = 92160;
// The most the serial link stores of a template upload.
constexpr size_t kLargestTemplate = 2048;

// Packs the arguments of KelUpImage behind the single pointer that RunWithProgressLine passes on.
// It borrows the session and the image buffer, which RunImage keeps alive until the upload
// returns.
struct ImageUpload {
  const Session* session;
  unsigned char* buffer;
  int length;
};

// Runs on the progress line's thread when stderr is a terminal and that thread can be made,
// otherwise on the caller's; the library status comes back as the result of RunWithProgressLine.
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

// How long the module sends an image once asked: 4 bits a pixel on a serial line, with the
// packets' framing, and the library's time limit on top.
int ImageUploadSeconds(const Session& session, int byteSize) {
  constexpr int kBitsPerByte = 10;
  constexpr int kFramingPercent = 110;
  constexpr int kAnswerSeconds = 8;
  const long long bitsPerSecond =
      session.options != nullptr ? session.options->baudMultiplier * 9600LL : 57600LL;
  // The buffer has one byte per pixel and the line carries half of that. For 92160 bytes at 57600
  // bit/s: 46080, with framing 50688, times 10 is 506880 bits, so 8 whole seconds plus 8 gives 16.
  const long long lineBits = byteSize / 2LL * kFramingPercent / 100 * kBitsPerByte;
  return static_cast<int>(lineBits / bitsPerSecond) + kAnswerSeconds;
}

// Where a confirmation goes: stdout, unless the data itself goes there.
std::FILE* SayingTo(const char* path) {
  return IsStdStream(path) ? stderr : stdout;
}

// CheckTemplatePut compares the file with this length, and RunTemplatePut sends exactly this many
// bytes.
int TemplateLength() {
  int length = 0;
  KelGetCharLen(&length);
  return length;
}

}  // namespace

// The path is the second argument here, after the slot, but the first one for an image.
int CheckTemplateFile(const Options&, Values* values) {
  return CheckWritable("template get", values->text[1]) ? kExitOk : kExitFile;
}

int CheckImageFile(const Options&, Values* values) {
  return CheckWritable("image", values->text[0]) ? kExitOk : kExitFile;
}

int RunTemplateGet(const Session& session, const Values& values) {
  const int slot = static_cast<int>(values.number[0]);
  const char* path = values.text[1];
  MarkExchange();
  int status = KelLoadChar(session.handle, session.address, kTransferBuffer, slot);
  if (status != 0) return ReportFailure("load template", status);
  // KelUpChar is given no capacity, so the buffer has to hold the largest template; only the
  // length it reports is written to the file.
  std::vector<unsigned char> bytes(kLargestTemplate);
  int length = 0;
  MarkExchange();
  status = KelUpChar(session.handle, session.address, kTransferBuffer, bytes.data(), &length);
  if (status != 0) return ReportFailure("template upload", status);
  if (!WriteWholeFile("template get", path, bytes.data(), static_cast<size_t>(length)))
    return kExitFile;
  if (JsonWanted()) {
    std::fprintf(SayingTo(path), "{\"slot\":%d,\"bytes\":%d,\"file\":%s}\n", slot, length,
                 JsonString(path).c_str());
  } else {
    std::fprintf(SayingTo(path), "template %d (%d bytes) written to %s\n", slot, length,
                 IsStdStream(path) ? "standard output" : path);
  }
  return kExitOk;
}

int CheckTemplatePut(const Options& options, Values* values) {
  const char* path = values->text[0];
  // Tested before the read below, which would use up stdin.
  if (IsStdStream(path) && options.passwordFromStdin) {
    ReportError("template put: stdin cannot carry both the password and the template\n");
    return kExitUsage;
  }
  // The content stays in values->file for RunTemplatePut, as stdin could not be read a second
  // time.
  const int exitCode = ReadWholeFile("template put", path, kLargestTemplate, &values->file);
  if (exitCode != kExitOk) return exitCode;
  const size_t length = static_cast<size_t>(TemplateLength());
  if (values->file.size() == length || options.force) return kExitOk;
  ReportError(
      "template put: %s holds %zu bytes, but a template is %zu bytes; add --force to store it "
      "anyway (cut or zero-padded)\n",
      IsStdStream(path) ? "standard input" : path, values->file.size(), length);
  return kExitKept;
}

int RunTemplatePut(const Session& session, const Values& values) {
  const char* path = values.text[0];
  const int slot = static_cast<int>(values.number[1]);
  // The library is looked at before the template is sent, so a slot that is out of range or in use
  // costs no transfer.
  LibraryView view;
  const int exitCode = ReadLibraryView(session, &view);
  if (exitCode != kExitOk) return exitCode;
  if (!SlotsInLibrary("template put", static_cast<unsigned int>(slot), 1, view.size))
    return kExitUsage;
  const bool forced = session.options != nullptr && session.options->force;
  if (SlotUsed(view, static_cast<unsigned int>(slot)) && !forced) {
    ReportError("template put: slot %d already holds a template; add --force to replace it\n",
                slot);
    return kExitKept;
  }
  std::vector<unsigned char> bytes = values.file;
  // If a template were 512 bytes, a forced file of 498 would get 14 zeros and one of 600 would
  // lose its last 88.
  bytes.resize(static_cast<size_t>(TemplateLength()), 0);
  MarkExchange();
  int status = KelDownChar(session.handle, session.address, kTransferBuffer, bytes.data(),
                           static_cast<int>(bytes.size()));
  // Storing into the slot is a separate call, so a failed download returns before the slot is
  // touched.
  if (status != 0) return ReportFailure("template download", status);
  MarkExchange();
  status = KelStoreChar(session.handle, session.address, kTransferBuffer, slot);
  if (status != 0) return ReportFailure("store template", status);
  const char* shown = IsStdStream(path) ? "standard input" : path;
  if (JsonWanted()) {
    // The byte count is that of the input, before it was cut or padded.
    std::printf("{\"slot\":%d,\"bytes\":%zu,\"file\":%s}\n", slot, values.file.size(),
                JsonString(shown).c_str());
  } else {
    std::printf("template from %s stored in slot %d\n", shown, slot);
  }
  return kExitOk;
}

int RunImage(const Session& session, const Values& values) {
  const char* path = values.text[0];
  int width = 0, height = 0, byteSize = 0;
  KelGetImgSize(&width, &height, &byteSize);
  // Refused here, before the user is asked for a finger; the size also decides the allocation
  // below.
  if (byteSize <= 0 || byteSize > kLargestImage) return ReportFailure("image size", -4);
  int status = 0;
  // There are two results: waited is the exit code of the wait itself, and status is the library's
  // answer once the wait has ended well.
  const int waited = CaptureImage(session, &status);
  if (waited != kExitOk) return waited;
  if (status != 0) return ReportFailure("capture", status);
  std::vector<unsigned char> image(static_cast<size_t>(byteSize));
  ImageUpload upload{&session, image.data(), 0};
  MarkExchange();
  BeforeModuleCall("image upload", ImageUploadSeconds(session, byteSize));
  status = RunWithProgressLine("image upload", UploadImage, &upload);
  if (status != 0) return ReportFailure("image upload", status);
  // The file name picks the format. WriteBitmapFile returns its own exit code, while a failed raw
  // write is reported as kExitFile.
  const bool bitmap = NamesBitmap(path);
  if (bitmap) {
    const int exitCode = WriteBitmapFile(path, image.data());
    if (exitCode != kExitOk) return exitCode;
  } else if (!WriteWholeFile("image", path, image.data(), image.size())) {
    return kExitFile;
  }
  if (JsonWanted()) {
    std::fprintf(SayingTo(path),
                 "{\"width\":%d,\"height\":%d,\"bytes\":%d,\"format\":\"%s\",\"file\":%s}\n", width,
                 height, byteSize, bitmap ? "bmp" : "raw", JsonString(path).c_str());
  } else if (bitmap) {
    std::printf("image %d x %d written to %s as a grey bitmap\n", width, height, path);
  } else {
    std::fprintf(SayingTo(path), "image %d x %d (%d bytes, one per pixel) written to %s\n", width,
                 height, byteSize, IsStdStream(path) ? "standard output" : path);
  }
  return kExitOk;
}

}  // namespace morvex::cli
