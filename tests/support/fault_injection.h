// Fault injection for the fakes: one process-wide counter of seam calls that fails the k-th
// one. Every fake asks it once per call that can fail, in one line:
//   if (InjectedFailure("usb.PipeRead")) { *count = 0; return false; }
// Allocations made with `new (std::nothrow)` (the library's only heap use) join it too, as
// "allocation". A sweep runs a scenario once to count its calls, then once per call with that
// call failing.
#pragma once

#include <string>
#include <vector>

namespace morvex::test {

class FaultInjector {
 public:
  // Starts counting from 0; call number `k` (from 1) fails, 0 fails none.
  void FailNth(int k);
  // Stops counting; nothing fails.
  void Disarm();
  // Counts one call of `operation` while armed; true when this call must fail.
  bool Fails(const char* operation);

  bool armed() const { return armed_; }
  int calls() const { return calls_; }
  // Every operation counted since FailNth, in order (the failed one included).
  const std::vector<std::string>& operations() const { return operations_; }
  // The operation that was failed, or "" when none was.
  const std::string& failed() const { return failed_; }

 private:
  bool armed_ = false;
  int failAt_ = 0;
  int calls_ = 0;
  std::vector<std::string> operations_;
  std::string failed_;
};

// The injector every fake consults; ScopedFakePlatform disarms it on entry and exit.
FaultInjector& Faults();

inline bool InjectedFailure(const char* operation) {
  return Faults().Fails(operation);
}

}  // namespace morvex::test
