// One fingerprint image between the module's image buffer and a caller's buffer.
#include <cstdint>
#include <cstring>

#include "commands/data_phase.h"
#include "commands/nibble_packing.h"
#include "link/device_handle.h"
#include "settings/library_settings.h"

using namespace morvex::command;

namespace {

constexpr uint8_t kUpImageOpcode = 0x0A;
constexpr uint8_t kDownImageOpcode = 0x0B;
// Each transfer stages the image here; no size the settings or a caller give may exceed it.
constexpr int kStagingBytes = 92160;

constexpr UploadRules kImageUpload{MORVEX_ERR_RECEIVE, false, false};

bool FitsStaging(int64_t bytes) {
  return bytes >= 0 && bytes <= kStagingBytes;
}

// Width x height as the row reversal covers it: nothing for a height of 0 or below.
bool RowsFitStaging(int width, int height) {
  if (height <= 0) return true;
  return width >= 0 && FitsStaging(static_cast<int64_t>(width) * height);
}

}  // namespace

extern "C" int MORVEX_CALL KelUpImage(MorvexHandle handle, unsigned int nAddr,
                                      unsigned char* imageBuffer, int* imageLength) {
  if (imageBuffer == nullptr || imageLength == nullptr) return MORVEX_ERR_SEND;
  const int byteSize = morvex::Settings().imageByteSize;
  if (!FitsStaging(byteSize)) return MORVEX_ERR_ARGUMENT;
  if (!SendTransferCommand(handle, nAddr, kUpImageOpcode, nullptr, 0)) return MORVEX_ERR_SEND;

  const int linkType = morvex::HandleLinkType(handle);
  if (IsBlockLink(linkType)) {
    *imageLength = byteSize;
    return LinkHalvedRead(handle, imageBuffer, byteSize);
  }
  const int ack = ReceiveDataAck(handle);
  if (ack != MORVEX_OK) return ack;
  // S/2 packed bytes carry the whole image: more would make a length beyond the buffer.
  const UploadResult upload = UploadPackets(handle, kImageUpload, imageBuffer, byteSize / 2);
  if (!upload.ended) return upload.status;

  // Whatever the module sent, S/2 packed bytes are widened; what it did not send stays zero.
  uint8_t staging[kStagingBytes] = {};
  UnpackPixels(imageBuffer, byteSize / 2, staging);
  *imageLength = 2 * upload.count;
  std::memcpy(imageBuffer, staging, static_cast<size_t>(byteSize));
  return upload.status;
}

extern "C" int MORVEX_CALL KelDownImage(MorvexHandle handle, unsigned int nAddr,
                                        const unsigned char* image, int length) {
  if (image == nullptr) return MORVEX_ERR_RECEIVE;
  const morvex::LibrarySettings& settings = morvex::Settings();
  const int width = settings.imageWidth;
  const int height = settings.imageHeight;
  const int byteSize = settings.imageByteSize;
  const int linkType = morvex::HandleLinkType(handle);
  if (!FitsStaging(length) || !RowsFitStaging(width, height)) return MORVEX_ERR_ARGUMENT;
  if (!IsBlockLink(linkType) && !FitsStaging(byteSize)) return MORVEX_ERR_ARGUMENT;
  if (SerialPacketSizeRefused(handle)) return MORVEX_ERR_ARGUMENT;
  if (!SendTransferCommand(handle, nAddr, kDownImageOpcode, nullptr, 0)) return MORVEX_ERR_SEND;
  if (!IsBlockLink(linkType)) {
    const int ack = ReceiveDataAck(handle);
    if (ack != MORVEX_OK) return ack;
  }

  // Cleared first: bytes of the caller's length beyond width x height go out as zeros.
  uint8_t staging[kStagingBytes] = {};
  ReverseRows(image, width, height, staging);
  if (IsBlockLink(linkType)) {
    return LinkSplitWrite(handle, staging, length);
  }
  PackPixelsInPlace(staging, byteSize / 2);
  return DownloadPackets(handle, nAddr, staging, length / 2, Pacing::kImage);
}
