/*
 * Keeps the process's one settings object, built on first use, and restores its defaults.
 */
#include "settings/library_settings.h"

namespace morvex {

LibrarySettings& Settings() {
  static LibrarySettings settings;
  return settings;
}

void ResetSettings() {
  LibrarySettings& s = Settings();
  // Fields are stored one by one, so a concurrent reader can see old and new mixed.
  s.imageWidth = kDefaultImageWidth;
  s.imageHeight = kDefaultImageHeight;
  s.imageByteSize = kDefaultImageByteSize;
  s.templateLength = kDefaultTemplateLength;
  s.sendTrace = 0;
  s.receiveTrace = 0;
  s.cancel.store(0);
  s.writeRetryWindowMs = kDefaultWriteRetryWindowMs;
}

}  // namespace morvex
