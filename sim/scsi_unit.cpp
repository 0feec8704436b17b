/*
 * Picks the module call by the first command byte, once the transfer direction fits; otherwise the
 * default ScsiAnswer reports failure and 0 bytes. Data for the host goes through GiveToHost, while
 * a write reports its full length.
 */
#include "scsi_unit.h"

#include <algorithm>
#include <cstring>

namespace morvex::sim {
namespace {

constexpr uint8_t kIdentify = 0x87;
constexpr uint8_t kWrite = 0x86;
constexpr uint8_t kRead = 0x85;

ScsiAnswer GiveToHost(const Bytes& bytes, uint8_t* buffer, uint32_t length) {
  // Never more than the host's buffer holds: 600 bytes for a 512-byte buffer give 512.
  const size_t count = std::min<size_t>(bytes.size(), length);
  if (count > 0) std::memcpy(buffer, bytes.data(), count);
  return ScsiAnswer{true, static_cast<uint32_t>(count)};
}

}  // namespace

ScsiAnswer AnswerScsi(VirtualModule& module, const uint8_t* cdb, bool dataIn, uint8_t* buffer,
                      uint32_t length) {
  switch (cdb[0]) {
    case kIdentify:
      if (!dataIn) return {};
      return GiveToHost(module.OnProbe(), buffer, length);
    case kWrite:
      if (dataIn) return {};
      module.OnBlockWrite(buffer, length);
      return ScsiAnswer{true, length};
    case kRead:
      if (!dataIn) return {};
      return GiveToHost(module.OnBlockRead(length), buffer, length);
    default:
      return {};
  }
}

}  // namespace morvex::sim
