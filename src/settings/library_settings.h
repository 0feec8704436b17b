// Process-wide values shared by several subsystems. Read and written without locks, as the
// public header says; only the cancel flag is written from another thread and is atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace morvex {

constexpr int kDefaultImageWidth = 256;
constexpr int kDefaultImageHeight = 288;
constexpr int kDefaultImageByteSize = kDefaultImageWidth * kDefaultImageHeight;  // 73728
constexpr int kDefaultTemplateLength = 512;
constexpr uint32_t kDefaultWriteRetryWindowMs = 100;

struct LibrarySettings {
  int imageWidth = kDefaultImageWidth;
  int imageHeight = kDefaultImageHeight;
  int imageByteSize = kDefaultImageByteSize;
  int templateLength = kDefaultTemplateLength;
  int sendTrace = 0;     // nonzero: show every sent frame
  int receiveTrace = 0;  // nonzero: show every received answer
  std::atomic<int> cancel{0};
  uint32_t writeRetryWindowMs = kDefaultWriteRetryWindowMs;
};

LibrarySettings& Settings();

// Back to the values the library starts with (tests use it between cases).
void ResetSettings();

}  // namespace morvex
