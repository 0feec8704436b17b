#include "faults.h"

namespace morvex::sim {
namespace {

constexpr uint8_t kPidData = 0x02;
constexpr uint8_t kPidAck = 0x07;
// Stray bytes: a lone header byte, and another right before the real header.
const Bytes kGarbage = {0x55, 0xEF, 0x00, 0xAA, 0xEF};

bool Armed(const FaultPlan& plan) {
  return plan.fault != Fault::kNone && plan.answers != 0;
}

// Counts one answer against the plan; true when the fault is committed on it.
bool Commits(FaultPlan* plan) {
  if (!Armed(*plan)) return false;
  if (plan->skip > 0) {
    --plan->skip;
    return false;
  }
  if (plan->answers > 0) --plan->answers;
  return true;
}

// A rotating plan arms the next fault for one answer on every N-th command.
void Rotate(FaultPlan* plan) {
  if (plan->rotateEvery <= 0) return;
  if (++plan->commandsSeen % plan->rotateEvery != 0) return;
  constexpr int kKinds = sizeof kRotatedFaults / sizeof kRotatedFaults[0];
  plan->fault = kRotatedFaults[plan->rotations++ % kKinds];
  plan->answers = 1;
  plan->skip = 0;
}

}  // namespace

bool FaultPreemptsCommand(FaultPlan* plan, Reply* reply) {
  Rotate(plan);
  if (!Armed(*plan) || plan->skip > 0) return false;
  if (plan->fault == Fault::kNoAnswer) {
    Commits(plan);
    return true;
  }
  if (plan->fault != Fault::kRefuse) return false;
  // Not counted here: FramePackets counts the refusal once, as the answer it sends.
  Ack(reply, plan->refusalCode);
  return true;
}

std::vector<Bytes> FramePackets(FaultPlan* plan, uint32_t address,
                                const std::vector<OutPacket>& packets) {
  std::vector<Bytes> frames;
  for (const OutPacket& packet : packets) {
    if (!Commits(plan)) {
      frames.push_back(EncodeFrame(address, packet.identifier, packet.payload));
      continue;
    }
    switch (plan->fault) {
      case Fault::kNone:
      case Fault::kNoAnswer:
        break;
      case Fault::kRefuse:
        frames.push_back(EncodeFrame(address, kPidAck, Bytes{plan->refusalCode}));
        break;
      case Fault::kBadChecksum: {
        Bytes frame = EncodeFrame(address, packet.identifier, packet.payload);
        ++frame.back();
        frames.push_back(frame);
        break;
      }
      case Fault::kWrongIdentifier:
        frames.push_back(EncodeFrame(address, packet.identifier == kPidAck ? kPidData : kPidAck,
                                     packet.payload));
        break;
      case Fault::kGarbageBeforeFrame: {
        Bytes frame = kGarbage;
        const Bytes real = EncodeFrame(address, packet.identifier, packet.payload);
        frame.insert(frame.end(), real.begin(), real.end());
        frames.push_back(frame);
        break;
      }
      case Fault::kStopMidFrame: {
        Bytes frame = EncodeFrame(address, packet.identifier, packet.payload);
        frame.resize(frame.size() / 2);
        frames.push_back(frame);
        return frames;
      }
    }
  }
  return frames;
}

}  // namespace morvex::sim
