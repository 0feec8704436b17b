// KelBurnCode and KelUpdatOnline: a code image of fixed size for the module to burn.
#include <algorithm>
#include <cstring>
#include <utility>

#include "firmware/firmware_download.h"
#include "link/device_handle.h"
#include "protocol/link_contract.h"
#include "protocol/packet.h"

namespace morvex::firmware {
namespace {

constexpr int kOnlineUpdateMode = 1;

int CodeImageBytes(int linkType) {
  return linkType == DEVICE_COM ? kSerialCodeImageBytes : kUsbCodeImageBytes;
}

// The module reads the code as 16-bit words of the other byte order. An odd last byte stays.
void SwapWordBytes(uint8_t* code, int codeLength) {
  for (int i = 0; i + 1 < codeLength; i += 2)
    std::swap(code[i], code[i + 1]);
}

int BurnOverBlockLink(MorvexHandle handle, const LinkOps& link, const uint8_t* code,
                      int codeLength) {
  // A shorter code goes out padded with zeros.
  uint8_t block[kUsbCodeImageBytes] = {};
  if (codeLength > 0) std::memcpy(block, code, static_cast<size_t>(codeLength));
  const int status = link.splitWrite(handle, block, kUsbCodeImageBytes);
  Pause(kSettleMs);
  return status;
}

// The serial image is always 65792 bytes: the caller's code, then zeros. Nothing past
// codeLength is read.
int SendSerialImage(MorvexHandle handle, uint32_t address, const uint8_t* code, int codeLength,
                    int packetSize) {
  uint8_t packet[kMaxPacketSize];
  const int available = std::max(codeLength, 0);
  for (int at = 0; at < kSerialCodeImageBytes; at += packetSize) {
    const int length = std::min(packetSize, kSerialCodeImageBytes - at);
    const int fromCode = std::clamp(available - at, 0, length);
    if (fromCode > 0) std::memcpy(packet, code + at, static_cast<size_t>(fromCode));
    std::memset(packet + fromCode, 0, static_cast<size_t>(length - fromCode));
    const bool last = at + length == kSerialCodeImageBytes;
    if (!SendDataPacket(handle, address, last ? kPidEndData : kPidData, packet, length)) return 0;
  }
  return 1;
}

int BurnOverSerial(MorvexHandle handle, uint32_t address, const uint8_t* code, int codeLength,
                   int packetSize) {
  int status = ReceiveDownloadAck(handle);
  if (!IsGoAhead(status)) return status;
  if (!SendSerialImage(handle, address, code, codeLength, packetSize)) return MORVEX_ERR_SEND;
  SettleAfterSerialImage(handle);
  return ReceiveDownloadAck(handle);
}

}  // namespace
}  // namespace morvex::firmware

extern "C" int MORVEX_CALL KelBurnCode(MorvexHandle handle, unsigned int nAddr, int mode,
                                       unsigned char* code, int codeLength) {
  using namespace morvex;
  using namespace morvex::firmware;
  if (code == nullptr) return MORVEX_ERR_RECEIVE;
  const int linkType = HandleLinkType(handle);
  // A code the image cannot hold would be cut short on the module.
  if (codeLength < 0 || codeLength > CodeImageBytes(linkType)) return MORVEX_ERR_ARGUMENT;
  const int packetSize = SerialPacketSize(handle);
  if (linkType == DEVICE_COM && packetSize == 0) return MORVEX_ERR_ARGUMENT;

  const uint8_t payload[] = {kBurnCodeOpcode, static_cast<uint8_t>(mode)};
  if (!SendDownloadCommand(handle, nAddr, payload, sizeof payload)) return MORVEX_ERR_SEND;
  SwapWordBytes(code, codeLength);
  if (linkType == DEVICE_COM) return BurnOverSerial(handle, nAddr, code, codeLength, packetSize);
  const LinkOps* link = LinkOpsFor(linkType);
  if (link == nullptr || link->splitWrite == nullptr) return MORVEX_ERR_SEND;
  return BurnOverBlockLink(handle, *link, code, codeLength);
}

extern "C" int MORVEX_CALL KelUpdatOnline(MorvexHandle handle, unsigned int nAddr,
                                          unsigned char* code, int codeLength) {
  return KelBurnCode(handle, nAddr, morvex::firmware::kOnlineUpdateMode, code, codeLength);
}
