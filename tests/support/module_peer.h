// Connects a virtual module to the fake serial port. What the host writes reaches the
// module byte by byte as it comes; the module's answer bytes become due when they were
// produced plus a latency, and, with pacing on, one after the other at the line's byte rate.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "fake_platform.h"
#include "frame_codec.h"
#include "virtual_module.h"

namespace morvex::test {

class ModulePeer final : public SerialPeer {
 public:
  explicit ModulePeer(sim::VirtualModule* module) : module_(module) {}

  // Every answer becomes due this long after the command's last byte arrived (default 0).
  void SetLatencyMs(uint32_t ms) { latencyMs_ = ms; }
  // Bytes per second on the line, about baud / 10 (8N2 with start bit is 11 bits, near
  // enough); 0, the default, delivers a whole answer at once.
  void SetPacing(uint32_t bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }
  // A pause between two host bytes longer than this is the module's inter-byte time-out:
  // a partial frame is dropped (default 100 ms).
  void SetFrameGapMs(uint32_t ms) { frameGapMs_ = ms; }

  void OnHostByte(uint8_t byte, uint32_t nowMs) override;
  void OnPurge(uint32_t nowMs) override;
  bool TakeByte(uint32_t nowMs, uint8_t* byte, uint32_t* nextDueMs) override;

  // Answer bytes not yet taken by the host, due or not.
  size_t pendingBytes() const { return out_.size(); }

 private:
  struct DueByte {
    uint8_t value;
    uint32_t dueMs;
  };
  void Queue(const sim::Bytes& bytes, uint32_t nowMs);

  sim::VirtualModule* module_;
  std::deque<DueByte> out_;
  uint32_t latencyMs_ = 0;
  uint32_t bytesPerSecond_ = 0;
  uint32_t frameGapMs_ = 100;
  bool heardHost_ = false;
  uint32_t lastHostByteMs_ = 0;
  uint32_t lastDueMs_ = 0;
  uint64_t pacingRemainderUs_ = 0;
};

// Talks to a module without a port: one command frame (payload = opcode and parameters) into
// its serial entry, and every packet it sends back.
std::vector<sim::Frame> SendCommand(sim::VirtualModule& module, const sim::Bytes& payload,
                                    uint32_t address = 0xFFFFFFFF);
// The packets in bytes a module sent.
std::vector<sim::Frame> SplitFrames(const sim::Bytes& bytes);

}  // namespace morvex::test
