// KelDownElfData and KelDownElfDataX: a data image of any length for a target address, with
// progress to the caller's progress bar. X also waits for the module every 4096 bytes.
#include <algorithm>

#include "firmware/firmware_download.h"
#include "link/device_handle.h"
#include "protocol/link_contract.h"
#include "protocol/packet.h"

namespace morvex::firmware {
namespace {

// Opcode 1 + target address 4 + length 4 + option 1 = 10 bytes; DownloadData fills them at offsets
// 0, 1, 5 and 9.
constexpr int kCommandPayloadBytes = 10;
constexpr int kLargestUsbFrame = kUsbChunkBytes + kFrameOverhead;

// The arguments of one call, fixed for its whole run. The data stays the caller's: it is read in
// place and must remain valid until the call returns.
struct Download {
  MorvexHandle handle;
  uint32_t address;
  const uint8_t* data;
  int length;
  void* progress;
  bool ackedEvery4096;  // KelDownElfDataX
};

// Most significant byte first whatever the host's order: 0x00012000 goes out as 00 01 20 00.
void Put32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Framed 4096-byte chunks, each followed by a pause; no acknowledges on these links.
int DownloadOverBlockLink(const Download& d, const LinkOps& link) {
  uint8_t frame[kLargestUsbFrame] = {};
  int sent = 0;
  while (sent < d.length) {
    const int remaining = d.length - sent;
    // Equality counts as last, so the end marker rides on a chunk with data: 8192 bytes go as 4096
    // and 4096, 5000 bytes as 4096 and 904.
    const bool last = remaining <= kUsbChunkBytes;
    const int chunk = last ? remaining : kUsbChunkBytes;
    int frameLength = 0;
    FrameLargePacket(d.address, last ? kPidEndData : kPidData, d.data + sent, chunk, frame,
                     &frameLength);
    const int status = link.blockWrite(d.handle, frame, frameLength);
    sent += chunk;
    Pause(kUsbBlockPauseMs);
    // Checked after the pause but before the report, so progress does not count a chunk whose
    // write failed.
    if (status != 0) return status;
    ReportProgress(d.progress, ProgressPercent(sent, d.length));
  }
  return MORVEX_OK;
}

int DownloadOverSerial(const Download& d, int packetSize) {
  int status = ReceiveDownloadAck(d.handle);
  if (!IsGoAhead(status)) return status;
  int sent = 0;
  int sinceAck = 0;
  // Strictly greater, to hold back 1 to packetSize bytes for the end packet: 300 bytes at 128
  // leave as 128, 128 and an end packet of 44.
  while (d.length - sent > packetSize) {
    if (!SendDataPacket(d.handle, d.address, kPidData, d.data + sent, packetSize))
      return MORVEX_ERR_SEND;
    sent += packetSize;
    ReportProgress(d.progress, ProgressPercent(sent, d.length));
    if (!d.ackedEvery4096) continue;
    sinceAck += packetSize;
    // At 128 bytes a packet this lets the wait come after every 32nd. Only MORVEX_OK then lets the
    // data go on; the go-ahead code that may open the phase does not count here.
    if (sinceAck < kAckIntervalBytes) continue;
    status = ReceiveDownloadAck(d.handle);
    if (status != MORVEX_OK) return status;
    sinceAck = 0;
  }
  if (!SendDataPacket(d.handle, d.address, kPidEndData, d.data + sent, d.length - sent))
    return MORVEX_ERR_SEND;
  SettleAfterSerialImage(d.handle);
  status = ReceiveDownloadAck(d.handle);
  // Full once the module has answered, whatever it says; without an answer progress stays.
  if (status != MORVEX_ERR_RECEIVE) ReportProgress(d.progress, kFullProgress);
  return status;
}

int DownloadData(const Download& d, uint8_t opcode, uint32_t targetAddress, int option) {
  // Later steps need at least one byte: ProgressPercent divides by the length, and the serial end
  // packet would otherwise be empty.
  if (d.data == nullptr || d.length < 1) return MORVEX_ERR_RECEIVE;
  const int linkType = HandleLinkType(d.handle);
  const int packetSize = SerialPacketSize(d.handle);
  if (linkType == DEVICE_COM && packetSize == 0) return MORVEX_ERR_ARGUMENT;

  uint8_t payload[kCommandPayloadBytes];
  payload[0] = opcode;
  Put32(payload + 1, targetAddress);
  Put32(payload + 5, static_cast<uint32_t>(d.length));
  payload[9] = static_cast<uint8_t>(option);
  if (!SendDownloadCommand(d.handle, d.address, payload, sizeof payload)) return MORVEX_ERR_SEND;
  if (linkType == DEVICE_COM) return DownloadOverSerial(d, packetSize);
  const LinkOps* link = LinkOpsFor(linkType);
  if (link == nullptr || link->blockWrite == nullptr) return MORVEX_ERR_SEND;
  return DownloadOverBlockLink(d, *link);
}

}  // namespace
}  // namespace morvex::firmware

extern "C" int MORVEX_CALL KelDownElfData(MorvexHandle handle, unsigned int nAddr,
                                          unsigned int targetAddress, const unsigned char* data,
                                          int dataLength, int option, void* progress) {
  using namespace morvex::firmware;
  const Download d = {handle, nAddr, data, dataLength, progress, false};
  return DownloadData(d, kDownElfDataOpcode, targetAddress, option);
}

// On the block links only the opcode differs from KelDownElfData, since DownloadOverBlockLink does
// not look at the flag.
extern "C" int MORVEX_CALL KelDownElfDataX(MorvexHandle handle, unsigned int nAddr,
                                           unsigned int targetAddress, const unsigned char* data,
                                           int dataLength, int option, void* progress) {
  using namespace morvex::firmware;
  const Download d = {handle, nAddr, data, dataLength, progress, true};
  return DownloadData(d, kDownElfDataXOpcode, targetAddress, option);
}
