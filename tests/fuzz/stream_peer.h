// The module's side of a fuzz input on the serial line: the bytes, all due at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fake_platform.h"

namespace morvex::test {

// With `ports` given, the line hangs up once the bytes run out, so a receive ends at once
// instead of waiting out its time limit.
class StreamPeer final : public SerialPeer {
 public:
  StreamPeer(const uint8_t* data, size_t size, FakeSerialPorts* ports = nullptr)
      : data_(data), size_(size), ports_(ports) {}
  void OnHostByte(uint8_t, uint32_t) override {}
  void OnPurge(uint32_t) override {}
  bool TakeByte(uint32_t, uint8_t* byte, uint32_t* nextDueMs) override {
    *nextDueMs = UINT32_MAX;
    if (next_ == size_) {
      if (ports_ != nullptr) ports_->FailAll(true);
      return false;
    }
    *byte = data_[next_++];
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  FakeSerialPorts* ports_;
  size_t next_ = 0;
};

}  // namespace morvex::test
