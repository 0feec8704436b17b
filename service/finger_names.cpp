/*
 * Accepts a name only when it equals one of ten fixed strings, case included, so "any" and an
 * empty name are refused.
 */
#include "finger_names.h"

namespace morvexd {

bool IsFingerName(const std::string& name) {
  static const char* const kFingers[] = {
      "left-thumb",         "left-index-finger",   "left-middle-finger", "left-ring-finger",
      "left-little-finger", "right-thumb",         "right-index-finger", "right-middle-finger",
      "right-ring-finger",  "right-little-finger",
  };
  for (const char* finger : kFingers)
    if (name == finger) return true;
  return false;
}

}  // namespace morvexd
