/*
 * Keeps one process-wide backend set, filled from NativePlatform() at the first call.
 */
#include "os/platform.h"

namespace morvex::os {

Platform& Current() {
  static Platform current = NativePlatform();
  return current;
}

}  // namespace morvex::os
