// A serial peer that plays a script, for byte-exact tests of the serial link: each step waits
// for the host to write `expect.size()` bytes, records whether they matched, then makes its
// reply chunks due, each `atMs` after the host's last byte of that step.
#pragma once

#include <string>
#include <vector>

#include "fake_platform.h"
#include "packets.h"

namespace morvex::test {

struct ReplyChunk {
  Bytes bytes;
  uint32_t atMs = 0;
};

struct ScriptStep {
  Bytes expect;                     // the host's bytes for this step
  std::vector<ReplyChunk> replies;  // what the module sends back, and when
};

class ScriptedPeer final : public SerialPeer {
 public:
  ScriptedPeer() = default;
  explicit ScriptedPeer(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}

  // Shorthand: expect `expect`, answer `reply` at once.
  void Expect(Bytes expect, Bytes reply = {}, uint32_t atMs = 0);
  void AddStep(ScriptStep step) { steps_.push_back(std::move(step)); }
  // Bytes the module sends with no request, due at `atMs` on the fake clock.
  void SendUnasked(Bytes bytes, uint32_t atMs);

  void OnHostByte(uint8_t byte, uint32_t nowMs) override;
  void OnPurge(uint32_t nowMs) override;
  bool TakeByte(uint32_t nowMs, uint8_t* byte, uint32_t* nextDueMs) override;

  const Bytes& written() const { return written_; }
  // Empty when every step got exactly the bytes it expected; else what differed.
  const std::vector<std::string>& mismatches() const { return mismatches_; }
  bool finished() const { return next_ == steps_.size(); }

 private:
  struct Due {
    uint8_t byte;
    uint32_t atMs;
  };
  std::vector<ScriptStep> steps_;
  size_t next_ = 0;
  Bytes pending_;  // host bytes of the step in progress
  Bytes written_;
  std::vector<Due> due_;
  std::vector<std::string> mismatches_;
};

}  // namespace morvex::test
