// Templates and the information page between module and host, and template files.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commands/data_phase.h"
#include "link/device_handle.h"
#include "settings/library_settings.h"

using namespace morvex::command;

namespace {

constexpr uint8_t kUpCharOpcode = 0x08;
constexpr uint8_t kDownCharOpcode = 0x09;
constexpr uint8_t kReadInfPageOpcode = 0x16;
// The largest template the library's files hold, and so the most a serial upload stores.
constexpr int kMaxTemplateBytes = 2048;
constexpr int kInfPageBytes = 512;
constexpr int kFileReadChunk = 1024;

constexpr UploadRules kTemplateUpload{MORVEX_ERR_IDENTIFIER, true, true};

// The template length the USB links move, or 0 when it is no block of 1 to `capacity` bytes.
int BlockTemplateLength(int capacity) {
  const int length = morvex::Settings().templateLength;
  if (length <= 0 || length > kMaxBlockLength || length > capacity) return 0;
  return length;
}

// KelUpChar with the most its buffer may receive: `serialCapacity` on the serial link; on the
// USB links the template length, refused above `blockCapacity`.
int UpCharBounded(MorvexHandle handle, uint32_t address, int bufferId, uint8_t* buffer, int* length,
                  int serialCapacity, int blockCapacity) {
  if (bufferId < 1 || buffer == nullptr || length == nullptr) return MORVEX_ERR_ARGUMENT;
  const int linkType = morvex::HandleLinkType(handle);
  const int blockLength = BlockTemplateLength(blockCapacity);
  if (IsBlockLink(linkType) && blockLength == 0) return MORVEX_ERR_ARGUMENT;
  const uint8_t id = static_cast<uint8_t>(bufferId);
  if (!SendTransferCommand(handle, address, kUpCharOpcode, &id, 1)) return MORVEX_ERR_SEND;

  if (IsBlockLink(linkType)) {
    // The mass-storage link leaves the count the disk reports in the caller's length.
    *length = blockLength;
    return LinkBlockRead(handle, buffer, length, kBlockWaitMs);
  }
  const int ack = ReceiveDataAck(handle);
  if (ack != MORVEX_OK) return ack;
  const UploadResult upload = UploadPackets(handle, kTemplateUpload, buffer, serialCapacity);
  if (upload.ended) *length = upload.count;
  return upload.status;
}

// The USB links always move the template length. Only the caller's bytes, up to its length,
// are read: a shorter template goes out followed by zeros, as from a file.
int WriteTemplateBlock(MorvexHandle handle, const uint8_t* data, int length, int blockLength) {
  uint8_t block[kMaxBlockLength] = {};
  std::memcpy(block, data, static_cast<size_t>(std::min(length, blockLength)));
  return LinkBlockWrite(handle, block, blockLength);
}

// KelDownChar, reading at most `blockCapacity` bytes of `data` on the USB links; the test
// download when `testForm` is given.
int DownCharBounded(MorvexHandle handle, uint32_t address, int bufferId, const uint8_t* data,
                    int length, int blockCapacity, const TestPacketForm* testForm) {
  if (bufferId < 1 || data == nullptr || length <= 0 || morvex::RecordOf(handle) == nullptr)
    return MORVEX_ERR_ARGUMENT;
  if (SerialPacketSizeRefused(handle)) return MORVEX_ERR_ARGUMENT;
  const int linkType = morvex::HandleLinkType(handle);
  const int blockLength = BlockTemplateLength(blockCapacity);
  if (IsBlockLink(linkType) && blockLength == 0) return MORVEX_ERR_ARGUMENT;
  const uint8_t id = static_cast<uint8_t>(bufferId);
  if (!SendTransferCommand(handle, address, kDownCharOpcode, &id, 1)) return MORVEX_ERR_SEND;

  if (IsBlockLink(linkType)) return WriteTemplateBlock(handle, data, length, blockLength);
  const int ack = ReceiveDataAck(handle);
  if (ack != MORVEX_OK) return ack;
  if (testForm != nullptr) return DownloadTestPackets(handle, address, data, length, *testForm);
  return DownloadPackets(handle, address, data, length, Pacing::kNone);
}

// Reads the whole file into `staging` (kMaxTemplateBytes, zero-filled). The byte count, or
// -8 when the file holds more than the staging area.
int ReadTemplateFile(std::FILE* file, uint8_t* staging) {
  int total = 0;
  while (!std::feof(file) && !std::ferror(file)) {
    const int room = kMaxTemplateBytes - total;
    if (room == 0) {
      // Full: one more byte means the file cannot be sent whole.
      uint8_t extra = 0;
      if (std::fread(&extra, 1, 1, file) == 1) return MORVEX_ERR_FILE_SIZE;
      break;
    }
    const size_t chunk = static_cast<size_t>(room < kFileReadChunk ? room : kFileReadChunk);
    total += static_cast<int>(std::fread(staging + total, 1, chunk, file));
  }
  return total;
}

}  // namespace

extern "C" int MORVEX_CALL KelUpChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                     unsigned char* templateBuffer, int* templateLength) {
  return UpCharBounded(handle, nAddr, bufferId, templateBuffer, templateLength, kMaxTemplateBytes,
                       kMaxBlockLength);
}

extern "C" int MORVEX_CALL KelDownChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                       const unsigned char* templateBytes, int templateLength) {
  return DownCharBounded(handle, nAddr, bufferId, templateBytes, templateLength, kMaxBlockLength,
                         nullptr);
}

extern "C" int MORVEX_CALL KelDownChar_Test(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                            const unsigned char* templateBytes, int templateLength,
                                            int dataAddress, int cutPosition, int headerWord,
                                            int checksumWord, int randomSwitch) {
  const TestPacketForm form{static_cast<uint32_t>(dataAddress), cutPosition,
                            static_cast<uint16_t>(headerWord), static_cast<uint16_t>(checksumWord),
                            randomSwitch != 0};
  return DownCharBounded(handle, nAddr, bufferId, templateBytes, templateLength, kMaxBlockLength,
                         &form);
}

extern "C" int MORVEX_CALL KelUpChar2File(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                          const char* fileName) {
  if (fileName == nullptr) return MORVEX_ERR_FILE_CREATE;
  uint8_t staging[kMaxTemplateBytes] = {};
  int count = 0;
  const int status =
      UpCharBounded(handle, nAddr, bufferId, staging, &count, kMaxTemplateBytes, kMaxTemplateBytes);
  if (status != MORVEX_OK) return status;
  std::FILE* file = std::fopen(fileName, "wb");
  if (file == nullptr) return MORVEX_ERR_FILE_CREATE;
  const size_t written = std::fwrite(staging, 1, static_cast<size_t>(count), file);
  const bool closed = std::fclose(file) == 0;
  return written == static_cast<size_t>(count) && closed ? MORVEX_OK : MORVEX_ERR_FILE_SIZE;
}

extern "C" int MORVEX_CALL KelDownCharFromFile(MorvexHandle handle, unsigned int nAddr,
                                               int bufferId, const char* fileName) {
  if (fileName == nullptr) return MORVEX_ERR_FILE_MISSING;
  uint8_t staging[kMaxTemplateBytes] = {};
  std::FILE* file = std::fopen(fileName, "rb");
  if (file == nullptr) return MORVEX_ERR_FILE_MISSING;
  const int total = ReadTemplateFile(file, staging);
  std::fclose(file);
  if (total < 0) return total;
  return DownCharBounded(handle, nAddr, bufferId, staging, total, kMaxTemplateBytes, nullptr);
}

extern "C" int MORVEX_CALL KelReadInfPage(MorvexHandle handle, unsigned int nAddr,
                                          unsigned char* page512) {
  if (page512 == nullptr) return MORVEX_ERR_SEND;
  if (!SendTransferCommand(handle, nAddr, kReadInfPageOpcode, nullptr, 0)) return MORVEX_ERR_SEND;
  const int linkType = morvex::HandleLinkType(handle);
  if (IsBlockLink(linkType)) {
    int pageLength = kInfPageBytes;
    return LinkBlockRead(handle, page512, &pageLength, kBlockWaitMs);
  }
  const int ack = ReceiveDataAck(handle);
  if (ack != MORVEX_OK) return ack;
  return UploadPackets(handle, kTemplateUpload, page512, kInfPageBytes).status;
}
