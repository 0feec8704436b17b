// The virtual module: the module firmware simulated well enough to run every operation of
// the library. It takes the host's bytes and gives the module's answers, over a byte stream
// (serial line) or as blocks (the two USB links). Single-threaded; the owner serialises calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex::sim {

using Bytes = std::vector<uint8_t>;

// Faults the module can be told to commit on its coming answers.
enum class Fault {
  kNone,
  kNoAnswer,            // swallow the command, answer nothing
  kBadChecksum,         // answer with a checksum off by one
  kWrongIdentifier,     // answer with identifier PID_DATA instead of PID_ACK
  kGarbageBeforeFrame,  // send a few stray bytes (a lone 0xEF among them) before the answer
  kStopMidFrame,        // send only the first half of the answer frame
  kRefuse,              // answer with confirmation code `refusalCode` and no data
};

struct FaultPlan {
  Fault fault = Fault::kNone;
  uint8_t refusalCode = 0x01;
  int answers = -1;  // how many coming answers commit it; -1: every answer until reset
};

class VirtualModule {
 public:
  VirtualModule();
  ~VirtualModule();
  VirtualModule(const VirtualModule&) = delete;
  VirtualModule& operator=(const VirtualModule&) = delete;

  // Serial line: the bytes the host wrote (any split, frames may straddle calls); returns the
  // bytes the module sends back, in order (answers and data packets).
  Bytes OnSerialBytes(const uint8_t* data, size_t length);

  // USB links: one block the host wrote (a command frame, or raw data of a data phase).
  void OnBlockWrite(const uint8_t* data, size_t length);
  // USB links: the block the host reads: up to `length` bytes of what the module has pending.
  Bytes OnBlockRead(size_t length);

  // 0: no finger on the sensor; n > 0: finger n is placed (a different ridge pattern each).
  void SetFinger(int finger);
  void SetFault(const FaultPlan& plan);

  // The module's address (it answers frames sent to it or to 0xFFFFFFFF) and password.
  uint32_t address() const;
  void SetAddress(uint32_t address);
  void SetPassword(uint32_t password);

  struct State;
  State& state();

 private:
  State* state_;
};

}  // namespace morvex::sim
