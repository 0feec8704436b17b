// Process-wide values shared by several subsystems. Each is atomic, so calls on two handles
// from two threads never race on them (the values stay process-wide: a setter changes them
// for every caller).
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
  std::atomic<int> imageWidth{kDefaultImageWidth};
  std::atomic<int> imageHeight{kDefaultImageHeight};
  std::atomic<int> imageByteSize{kDefaultImageByteSize};
  std::atomic<int> templateLength{kDefaultTemplateLength};
  std::atomic<int> sendTrace{0};     // nonzero: show every sent frame
  std::atomic<int> receiveTrace{0};  // nonzero: show every received answer
  std::atomic<int> cancel{0};
  std::atomic<uint32_t> writeRetryWindowMs{kDefaultWriteRetryWindowMs};
};

LibrarySettings& Settings();

// Back to the values the library starts with (tests use it between cases).
void ResetSettings();

}  // namespace morvex
