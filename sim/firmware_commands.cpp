// Firmware downloads: a code image to burn, or a data image for a target address. The
// module takes the bytes and keeps them as its firmware; it does not run them.
#include "confirmation_codes.h"
#include "firmware.h"

namespace morvex::sim {
namespace {

constexpr uint8_t kBurnCode = 0x1A;
constexpr uint8_t kDownElfData = 0x28;
constexpr uint8_t kDownElfDataX = 0x37;
constexpr size_t kSerialCodeBytes = 0x10100;  // what the serial line carries of a code image

uint8_t OpcodeOf(Incoming kind) {
  switch (kind) {
    case Incoming::kCode:
      return kBurnCode;
    case Incoming::kElfDataX:
      return kDownElfDataX;
    default:
      return kDownElfData;
  }
}

}  // namespace

void OnBurnCode(State& state, const Command& command, Reply* reply) {
  AcceptDownload(state, command, Incoming::kCode, 0, reply, code::kSendData);
  state.download.option = command.Byte(0);
}

void OnDownElfData(State& state, const Command& command, Reply* reply) {
  const Incoming kind = command.opcode == kDownElfDataX ? Incoming::kElfDataX : Incoming::kElfData;
  AcceptDownload(state, command, kind, 0, reply, code::kSendData);
  state.download.target = command.Long(0);
  state.download.announced = command.Long(4);
  state.download.option = command.Byte(8);
}

void FinishFirmwareDownload(State& state, Link link, Reply* reply) {
  const DownloadState& d = state.download;
  const size_t expected = d.kind != Incoming::kCode ? d.announced
                          : link == Link::kSerial   ? kSerialCodeBytes
                                                    : d.bytes.size();
  uint8_t result = code::kOk;
  if (d.damaged) {
    result = code::kBurnChecksum;
  } else if (d.bytes.size() != expected) {
    result = code::kBurnSize;
  } else {
    state.firmware.opcode = OpcodeOf(d.kind);
    state.firmware.option = d.option;
    state.firmware.target = d.target;
    state.firmware.data = d.bytes;
    ++state.firmware.arrivals;
    state.programming = false;
  }
  if (link == Link::kSerial) Ack(reply, result);
}

}  // namespace morvex::sim
