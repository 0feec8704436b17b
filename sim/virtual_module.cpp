// The module's two kinds of line: the serial byte stream and the USB block links. Both take
// frames apart, hand commands to the firmware and frame its answers (with any planned fault).
#include "virtual_module.h"

#include <algorithm>
#include <utility>

#include "faults.h"
#include "firmware.h"

namespace morvex::sim {
namespace {

constexpr uint8_t kPidCommand = 0x01;
constexpr uint8_t kPidData = 0x02;
constexpr uint8_t kPidEndData = 0x08;
constexpr uint64_t kDefaultSeed = 1;
constexpr uint64_t kRandomSalt = 0x52414E44;
const Bytes kProbeAnswer = {0x55, 0x33};

bool ForThisModule(const State& state, const Frame& frame) {
  return frame.address == state.address || frame.address == kBroadcastAddress;
}

// What one frame from the host asks of the module; `reply` gets what it sends back.
void HandleFrame(State& state, const Frame& frame, Link link, Reply* reply) {
  if (!ForThisModule(state, frame)) {
    ++state.foreignFrames;
    // On a line of its own, data for another address means data of this download went astray.
    if (state.download.kind != Incoming::kNothing) state.download.damaged = true;
    return;
  }
  if (frame.identifier == kPidCommand) {
    state.download = DownloadState();  // a command ends any data phase the host gave up on
    if (FaultPreemptsCommand(&state.fault, reply)) return;
    if (!frame.checksumOk) {
      ++state.checksumErrors;
      Ack(reply, 0x01);
      return;
    }
    Dispatch(state, frame.payload.data(), frame.payload.size(), link, reply);
    return;
  }
  const bool data = frame.identifier == kPidData || frame.identifier == kPidEndData;
  if (data && link == Link::kSerial && state.download.kind != Incoming::kNothing)
    TakeDownloadPacket(state, frame, link, reply);
}

}  // namespace

VirtualModule::VirtualModule() : VirtualModule(kDefaultSeed) {}

VirtualModule::VirtualModule(uint64_t seed) : state_(new State) {
  state_->seed = seed;
  state_->random = SimRandom(MixSeed(seed, kRandomSalt));
}

VirtualModule::~VirtualModule() {
  delete state_;
}

Bytes VirtualModule::OnSerialBytes(const uint8_t* data, size_t length) {
  State& s = *state_;
  std::vector<Frame> frames;
  const size_t skippedBefore = s.serialParser.skipped();
  s.serialParser.Feed(data, length, &frames, serialTap_ ? &serialTap_ : nullptr);
  // Bytes that were no frame amid a download are a malformed data packet: it is spoilt.
  if (s.download.kind != Incoming::kNothing && s.serialParser.skipped() != skippedBefore)
    s.download.damaged = true;
  Bytes out;
  for (const Frame& frame : frames) {
    const uint32_t answerAddress = s.address;  // SetChipAddr answers from the old one
    Reply reply;
    HandleFrame(s, frame, Link::kSerial, &reply);
    for (const Bytes& packet : FramePackets(&s.fault, answerAddress, reply.packets))
      out.insert(out.end(), packet.begin(), packet.end());
  }
  return out;
}

void VirtualModule::OnLineIdle() {
  // A data packet cut short spoils the download it belonged to.
  if (state_->serialParser.HasPartial() && state_->download.kind != Incoming::kNothing)
    state_->download.damaged = true;
  state_->serialParser.Drop(serialTap_ ? &serialTap_ : nullptr);
}

void VirtualModule::SetSerialTap(PieceTap tap) {
  serialTap_ = std::move(tap);
}

void VirtualModule::OnBlockWrite(const uint8_t* data, size_t length) {
  State& s = *state_;
  Frame frame;
  const bool isFrame = ParseBlockFrame(data, length, &frame);
  const bool isCommand = isFrame && frame.identifier == kPidCommand && frame.checksumOk;
  if (s.download.kind != Incoming::kNothing && !isCommand) {
    const bool dataFrame =
        isFrame && (frame.identifier == kPidData || frame.identifier == kPidEndData);
    if (!DownloadInFrames(s.download.kind)) {
      TakeDownloadBlock(s, data, length);
    } else if (dataFrame && ForThisModule(s, frame)) {
      Reply unanswered;  // no acknowledges on the USB links
      TakeDownloadPacket(s, frame, Link::kBlock, &unanswered);
    }
    return;
  }
  if (!isFrame) return;
  if (ForThisModule(s, frame) && frame.identifier == kPidCommand) {
    s.blockFrames.clear();  // answers the host never read are gone
    s.blockData.clear();
    s.blockDataRead = 0;
  }
  const uint32_t answerAddress = s.address;
  Reply reply;
  HandleFrame(s, frame, Link::kBlock, &reply);
  for (Bytes& packet : FramePackets(&s.fault, answerAddress, reply.packets)) {
    if (!packet.empty()) s.blockFrames.push_back(std::move(packet));
  }
  s.blockData = std::move(reply.block);
}

Bytes VirtualModule::OnBlockRead(size_t length) {
  State& s = *state_;
  if (!s.blockFrames.empty()) {
    Bytes frame = std::move(s.blockFrames.front());
    s.blockFrames.pop_front();
    if (frame.size() > length) frame.resize(length);
    return frame;
  }
  const size_t taken = std::min(length, s.blockData.size() - s.blockDataRead);
  const auto from = s.blockData.begin() + static_cast<std::ptrdiff_t>(s.blockDataRead);
  Bytes block(from, from + static_cast<std::ptrdiff_t>(taken));
  s.blockDataRead += taken;
  return block;
}

Bytes VirtualModule::OnProbe() const {
  return kProbeAnswer;
}

void VirtualModule::SetFinger(int finger) {
  state_->finger = std::max(finger, 0);
}

void VirtualModule::SetFault(const FaultPlan& plan) {
  state_->fault = plan;
}

uint32_t VirtualModule::address() const {
  return state_->address;
}

void VirtualModule::SetAddress(uint32_t address) {
  state_->address = address;
}

void VirtualModule::SetPassword(uint32_t password) {
  state_->password = password;
  state_->verified = false;
}

void VirtualModule::PowerCycle() {
  State& s = *state_;
  State fresh;
  // Flash.
  fresh.address = s.address;
  fresh.password = s.password;
  fresh.baudMultiplier = s.baudMultiplier;
  fresh.securityLevel = s.securityLevel;
  fresh.packetSizeCode = s.packetSizeCode;
  fresh.library = std::move(s.library);
  fresh.slotUsed = std::move(s.slotUsed);
  fresh.notepad = s.notepad;
  fresh.firmware = std::move(s.firmware);
  // Not the module's memory: the seed's streams, the finger, the test's plan and counters.
  fresh.seed = s.seed;
  fresh.random = s.random;
  fresh.captures = s.captures;
  fresh.finger = s.finger;
  fresh.fault = s.fault;
  fresh.commandsRun = s.commandsRun;
  fresh.checksumErrors = s.checksumErrors;
  fresh.foreignFrames = s.foreignFrames;
  s = std::move(fresh);
}

VirtualModule::State& VirtualModule::state() {
  return *state_;
}

}  // namespace morvex::sim
