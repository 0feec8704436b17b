#include "fault_injection.h"

#include <new>

namespace morvex::test {

void FaultInjector::FailNth(int k) {
  armed_ = true;
  failAt_ = k;
  calls_ = 0;
  operations_.clear();
  failed_.clear();
}

void FaultInjector::Disarm() {
  armed_ = false;
}

bool FaultInjector::Fails(const char* operation) {
  if (!armed_) return false;
  // Off while it records, so its own allocations are neither counted nor failed.
  armed_ = false;
  operations_.emplace_back(operation);
  const bool fail = ++calls_ == failAt_;
  if (fail) failed_ = operation;
  armed_ = true;
  return fail;
}

FaultInjector& Faults() {
  static FaultInjector injector;
  return injector;
}

}  // namespace morvex::test

// The library asks for its memory without exceptions; this replacement lets the injector
// fail such a request. It allocates through the ordinary operator new, so sanitizers still
// pair it with the ordinary delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (morvex::test::InjectedFailure("allocation")) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
