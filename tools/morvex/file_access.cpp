/*
 * Moves whole files between disk or the standard streams and memory, with "-" choosing the stream.
 * Reading appends to the caller's vector in chunks under a size limit; writing sends one buffer
 * and counts it as done only after the flush or close has succeeded. CheckWritable lets a command
 * test the path beforehand, but WriteWholeFile still reports its own failures. Files opened here
 * are closed here, while stdin and stdout stay open.
 */
#include "file_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exit_codes.h"
#include "output.h"
#include "tool_platform.h"

namespace morvex::cli {
namespace {

constexpr size_t kChunkBytes = 4096;

std::string Shown(const char* path) {
  return IsStdStream(path) ? std::string("standard input") : std::string(path);
}

}  // namespace

bool IsStdStream(const char* path) {
  return std::strcmp(path, "-") == 0;
}

int ReadWholeFile(const char* command, const char* path, size_t largest,
                  std::vector<unsigned char>* bytes) {
  std::FILE* file = stdin;
  if (!IsStdStream(path)) {
    const std::string why = WhyNotReadable(path);
    if (!why.empty()) {
      ReportError("%s: cannot read %s: %s\n", command, path, why.c_str());
      return kExitFile;
    }
    file = std::fopen(path, "rb");
    if (file == nullptr) {
      ReportError("%s: cannot read %s: %s\n", command, path, std::strerror(errno));
      return kExitFile;
    }
  }
  SetBinaryMode(file);
  unsigned char chunk[kChunkBytes];
  bool tooLong = false;
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    // Tested before the chunk is added, so the vector never grows past the limit. With 65792
    // allowed, 16 full chunks make 65536 bytes and the next may bring 256 at most.
    if (bytes->size() + got > largest) {
      tooLong = true;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  const int readError = std::ferror(file) != 0 ? errno : 0;
  if (file != stdin) std::fclose(file);
  if (readError != 0) {
    ReportError("%s: cannot read %s: %s\n", command, Shown(path).c_str(), std::strerror(readError));
    return false;
  }
  if (tooLong) {
    ReportError("%s: %s is longer than %zu bytes\n", command, Shown(path).c_str(), largest);
    return kExitUsage;
  }
  return kExitOk;
}

bool CheckWritable(const char* command, const char* path) {
  if (IsStdStream(path)) return true;
  const std::string why = WhyNotWritable(path);
  if (why.empty()) return true;
  ReportError("%s: cannot write %s: %s\n", command, path, why.c_str());
  return false;
}

bool WriteWholeFile(const char* command, const char* path, const unsigned char* bytes,
                    size_t count) {
  std::FILE* file = stdout;
  if (!IsStdStream(path)) {
    file = std::fopen(path, "wb");
    if (file == nullptr) {
      ReportError("%s: cannot write %s: %s\n", command, path, std::strerror(errno));
      return false;
    }
  } else {
    // Text already buffered goes out before the stream changes mode, and so ahead of the bytes.
    std::fflush(stdout);
    SetBinaryMode(stdout);
  }
  const size_t written = std::fwrite(bytes, 1, count, file);
  // The first error is kept; a later failure to close or flush does not replace it.
  int error = written == count ? 0 : errno;
  if (file != stdout) {
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here after a
    // complete fwrite.
    if (std::fclose(file) != 0 && error == 0) error = errno;
  } else if (std::fflush(stdout) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && written == count) return true;
  ReportError("%s: cannot write %s: %s\n", command, IsStdStream(path) ? "standard output" : path,
              error != 0 ? std::strerror(error) : "short write");
  return false;
}

}  // namespace morvex::cli
