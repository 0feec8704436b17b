// Module counts and automatic opening over all three links.
#pragma once

namespace morvex {

// The module counts KelAutoOpen takes before its attempts. Tests replace them for the
// lifetime of a ScopedModuleCounts.
struct ModuleCounts {
  int (*usb)();
  int (*udisk)();
};

class ScopedModuleCounts {
 public:
  explicit ScopedModuleCounts(const ModuleCounts& counts);
  ~ScopedModuleCounts();
  ScopedModuleCounts(const ScopedModuleCounts&) = delete;
  ScopedModuleCounts& operator=(const ScopedModuleCounts&) = delete;

 private:
  ModuleCounts previous_;
};

}  // namespace morvex
