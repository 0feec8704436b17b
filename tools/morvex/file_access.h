// Files that commands read or write, "-" standing for stdin or stdout. Every problem is found
// before the module is asked anything where that can be, and is reported with the path and
// the system's reason.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morvex::cli {

// True for "-": stdin when read, stdout when written.
bool IsStdStream(const char* path);

// The whole file, at most `largest` bytes. kExitOk; kExitFile after "morvex: COMMAND: cannot
// read PATH: reason"; kExitUsage after saying that it is longer than `largest` bytes.
int ReadWholeFile(const char* command, const char* path, size_t largest,
                  std::vector<unsigned char>* bytes);

// Whether PATH can be created or replaced; false after "morvex: COMMAND: cannot write PATH:
// reason". Nothing is created.
bool CheckWritable(const char* command, const char* path);

// Creates or replaces PATH with the bytes; false after a message with the reason.
bool WriteWholeFile(const char* command, const char* path, const unsigned char* bytes,
                    size_t count);

}  // namespace morvex::cli
