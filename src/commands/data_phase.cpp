/*
 * Carries the bulk bytes that go with a transfer command. On the serial side, UploadPackets
 * gathers payloads into the caller's buffer until an end packet, and DownloadPackets cuts a block
 * by the handle's packet size and marks the last piece as the end. The Link wrappers hand a block
 * to the handle's link table instead. SendTransferCommand and ReceiveDataAck come before the
 * packet loops. The test download writes its data packets straight to the port, bypassing
 * SendPacket.
 */
#include "commands/data_phase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/device_handle.h"
#include "link/serial_link.h"
#include "os/platform.h"
#include "protocol/exchange.h"
#include "protocol/link_contract.h"
#include "protocol/packet.h"

namespace morvex::command {
namespace {

constexpr int kMaxTransferPayload = 2;  // opcode and one parameter
constexpr int kImagePauseLargeMs = 20;  // after each image packet above 128 bytes
constexpr int kImagePauseSmallMs = 8;
constexpr int kImagePauseThreshold = 128;
constexpr int kNoCut = 350;
constexpr int kTestFrameBufferSize = 356;  // one test frame of the largest body
constexpr int kRandomByteRange = 256;
constexpr int kChecksumBytes = 2;
// A frame is its body (with checksum room) behind the header and the address.
constexpr int kHeaderAndAddressBytes = 6;

uint32_t Now() {
  return os::Current().clock->TickMs();
}

// The payload bytes a reply body carries, never more than the reply buffer holds after its
// identifier and length field.
int PayloadLength(const uint8_t* reply) {
  // The length field counts the checksum too: 130 means 128 payload bytes. A field of 0 or 1 would
  // give a negative count, which the clamp turns into 0.
  const int n = LengthField(reply) - kChecksumBytes;
  return std::clamp(n, 0, kBodyBufferSize - kAckCodeOffset);
}

int SendDataPacket(MorvexHandle handle, uint32_t address, uint8_t identifier, const uint8_t* data,
                   int length) {
  uint8_t body[kBodyBufferSize] = {};
  if (!BuildPacketBody(body, identifier, length, data)) return 0;
  return SendPacket(handle, address, body);
}

// A packet of exactly 128 bytes still gets the short pause of 8 ms; 129 gets 20 ms.
void PauseAfterImagePacket(int packetSize) {
  os::Current().clock->SleepMs(packetSize > kImagePauseThreshold ? kImagePauseLargeMs
                                                                 : kImagePauseSmallMs);
}

// One test packet, written byte by byte; -1 on any refusal, failed write or cut, else 0.
int WriteTestPacket(MorvexHandle handle, const uint8_t* chunk, int packetSize,
                    const TestPacketForm& form) {
  uint8_t body[kBodyBufferSize] = {};
  if (!BuildPacketBody(body, kPidData, packetSize, chunk)) return MORVEX_ERR_SEND;
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr) return MORVEX_ERR_SEND;
  os::SerialPorts& ports = *os::Current().serial;
  // Discards unsent and unread bytes on the port before each test packet.
  ports.Purge(record->device, os::kPurgeTxClear | os::kPurgeRxClear);

  const int bodySize = BodySize(body);
  // Must come before framing: `frame` has room for the largest body plus the 6 bytes of header and
  // address, and no more.
  if (bodySize > kBodyBufferSize) return MORVEX_ERR_SEND;
  uint8_t frame[kTestFrameBufferSize] = {};
  int frameLength = 0;
  // In random form the body supplies only the size; header, address and checksum are random bytes
  // as well.
  if (form.random) {
    frameLength = bodySize + kHeaderAndAddressBytes;
    if (frameLength > kTestFrameBufferSize) return MORVEX_ERR_SEND;
    // Seeded afresh for every packet, so packets made within one second are identical.
    RandomPacketBytes(static_cast<uint32_t>(std::time(nullptr)), frameLength, frame);
  } else if (!FrameTestPacket(body, bodySize, form, frame, &frameLength)) {
    return MORVEX_ERR_SEND;
  }
  if (frameLength > kMaxFrameLength) return MORVEX_ERR_SEND;
  if (!ports.ClearError(record->device)) return MORVEX_ERR_SEND;

  // The position indexes frame bytes, header and address included, yet must lie below the payload
  // size. With 128-byte packets, position 5 lets bytes 0 to 5 out, which are just the header and
  // address.
  const bool cuts =
      form.cutPosition != kNoCut && form.cutPosition >= 0 && form.cutPosition < packetSize;
  for (int i = 0; i < frameLength; ++i) {
    if (!WriteByte(record->device, frame[i])) return MORVEX_ERR_SEND;
    // A cut reports -1 like a failed write, so DownloadTestPackets stops there and sends no end
    // packet.
    if (cuts && form.cutPosition == i) return MORVEX_ERR_SEND;
  }
  return MORVEX_OK;
}

}  // namespace

bool IsBlockLink(int linkType) {
  return linkType == DEVICE_USB || linkType == DEVICE_UDISK;
}

int LinkBlockRead(MorvexHandle handle, uint8_t* buffer, int* length, int waitMs) {
  // The handle's link type picks the operation table. A missing table or a null entry gives -1
  // before any call through a null pointer; the three wrappers below work the same way.
  const LinkOps* link = LinkOpsFor(HandleLinkType(handle));
  if (link == nullptr || link->blockRead == nullptr) return MORVEX_ERR_SEND;
  return link->blockRead(handle, buffer, length, waitMs);
}

int LinkBlockWrite(MorvexHandle handle, const uint8_t* data, int length) {
  const LinkOps* link = LinkOpsFor(HandleLinkType(handle));
  if (link == nullptr || link->blockWrite == nullptr) return MORVEX_ERR_SEND;
  return link->blockWrite(handle, data, length);
}

int LinkHalvedRead(MorvexHandle handle, uint8_t* buffer, int length) {
  const LinkOps* link = LinkOpsFor(HandleLinkType(handle));
  if (link == nullptr || link->halvedRead == nullptr) return MORVEX_ERR_SEND;
  return link->halvedRead(handle, buffer, length);
}

int LinkSplitWrite(MorvexHandle handle, const uint8_t* data, int length) {
  const LinkOps* link = LinkOpsFor(HandleLinkType(handle));
  if (link == nullptr || link->splitWrite == nullptr) return MORVEX_ERR_SEND;
  return link->splitWrite(handle, data, length);
}

int SendTransferCommand(MorvexHandle handle, uint32_t address, uint8_t opcode,
                        const uint8_t* parameters, int parameterCount) {
  // There is room for one parameter, so a larger count is cut to 1. With a count of 0,
  // `parameters` is not read and may be null.
  uint8_t payload[kMaxTransferPayload] = {opcode, 0};
  if (parameterCount > 0) payload[1] = parameters[0];
  uint8_t body[kBodyBufferSize] = {};
  if (!BuildPacketBody(body, kPidCommand, 1 + std::min(parameterCount, 1), payload)) return 0;
  return SendPacket(handle, address, body);
}

int ReceiveDataAck(MorvexHandle handle) {
  uint8_t reply[kBodyBufferSize] = {};
  if (!ReceivePacket(handle, reply, kDataAckReadSize, kDataWaitMs)) return MORVEX_ERR_RECEIVE;
  return CheckAck(kPidAck, reply);
}

// The packet size matters only on the serial link, so other link types are not refused here.
bool SerialPacketSizeRefused(MorvexHandle handle) {
  return HandleLinkType(handle) == DEVICE_COM && !IsUsablePacketSize(HandlePacketSize(handle));
}

UploadResult UploadPackets(MorvexHandle handle, const UploadRules& rules, uint8_t* out,
                           int capacity) {
  UploadResult result{MORVEX_OK, false, 0};
  bool tooLong = false;
  const uint32_t start = Now();
  uint8_t reply[kBodyBufferSize];
  for (;;) {
    std::memset(reply, 0, sizeof reply);
    if (!ReceivePacket(handle, reply, kDataAckReadSize, kDataWaitMs)) {
      result.status = MORVEX_ERR_RECEIVE;
      return result;
    }
    const int n = PayloadLength(reply);
    // Any identifier counts as data; a refusal amid the data only marks the result.
    if (reply[0] == kPidAck && reply[kAckCodeOffset] != 0) result.status = rules.ackMark;
    // With capacity 512 and 448 bytes stored, a 128-byte payload finds room for 64: those are kept
    // and `tooLong` is set. Later packets store nothing, but reading goes on so that the rest of
    // the upload is taken off the link.
    const int room = capacity - result.count;
    if (n > room) tooLong = true;
    const int stored = std::min(n, room);
    if (stored > 0) {
      std::memcpy(out + result.count, reply + kAckCodeOffset, static_cast<size_t>(stored));
      result.count += stored;
    }
    // Checked after each packet, so an end packet that arrives late fails too, and one last wait
    // can run past the budget. Unsigned subtraction survives a wrap of the tick counter: from
    // 0xFFFFFF00 to 0x100 gives 512 ms.
    if (rules.withBudget && Now() - start > static_cast<uint32_t>(kUploadBudgetMs)) {
      result.status = MORVEX_ERR_RECEIVE;
      return result;
    }
    if (reply[0] != kPidEndData) continue;
    // Being too long overrides an ack mark, and `ended` stays false.
    if (tooLong) {
      result.status = MORVEX_ERR_RECEIVE;
      return result;
    }
    // `ended` does not mean success: the status may still hold the ack mark or, for a refused
    // empty upload, -2.
    result.ended = true;
    if (rules.refuseEmpty && result.count == 0) result.status = MORVEX_ERR_RECEIVE;
    return result;
  }
}

int DownloadPackets(MorvexHandle handle, uint32_t address, const uint8_t* data, int length,
                    Pacing pacing) {
  // Must be positive, or `remaining` never shrinks in the loop below; SerialPacketSizeRefused is
  // the check to make first.
  const int packetSize = HandlePacketSize(handle);
  int remaining = length;
  const uint8_t* cursor = data;
  // The strict comparison keeps a full last piece for the end packet: 512 bytes at 128 make three
  // data packets and an end packet of 128, while 500 bytes end with 116. A length of 0 skips the
  // loop and goes straight to the end packet.
  while (remaining > packetSize) {
    if (!SendDataPacket(handle, address, kPidData, cursor, packetSize)) return MORVEX_ERR_SEND;
    cursor += packetSize;
    remaining -= packetSize;
    if (pacing == Pacing::kImage) PauseAfterImagePacket(packetSize);
  }
  return SendDataPacket(handle, address, kPidEndData, cursor, remaining) ? MORVEX_OK
                                                                         : MORVEX_ERR_SEND;
}

int DownloadTestPackets(MorvexHandle handle, uint32_t address, const uint8_t* data, int length,
                        const TestPacketForm& form) {
  const int packetSize = HandlePacketSize(handle);
  int remaining = length;
  const uint8_t* cursor = data;
  while (remaining > packetSize) {
    const uint8_t* chunk = cursor;
    cursor += packetSize;
    remaining -= packetSize;
    // The first failed or cut packet ends the download, with no retry.
    const int status = WriteTestPacket(handle, chunk, packetSize, form);
    if (status != MORVEX_OK) return status;
  }
  return SendDataPacket(handle, address, kPidEndData, cursor, remaining) ? MORVEX_OK
                                                                         : MORVEX_ERR_SEND;
}

int FrameTestPacket(const uint8_t* body, int bodySize, const TestPacketForm& form, uint8_t* frame,
                    int* frameLength) {
  if (!FramePacket(form.dataAddress, body, bodySize, frame, frameLength)) return 0;
  // The words are patched in after framing, high byte first, so 0xEF01 gives the ordinary EF 01
  // and the framed checksum is not recomputed.
  frame[0] = static_cast<uint8_t>(form.headerWord >> 8);
  frame[1] = static_cast<uint8_t>(form.headerWord);
  // 0 means keep the real sum, so a checksum of zero cannot be forced through this field.
  if (form.checksumWord != 0) {
    frame[*frameLength - 2] = static_cast<uint8_t>(form.checksumWord >> 8);
    frame[*frameLength - 1] = static_cast<uint8_t>(form.checksumWord);
  }
  return 1;
}

void RandomPacketBytes(uint32_t seconds, int count, uint8_t* out) {
  // Reseeds the generator shared by the whole process, so other users of std::rand are affected;
  // equal `seconds` give equal bytes.
  std::srand(seconds);
  for (int i = 0; i < count; ++i)
    out[i] = static_cast<uint8_t>(std::rand() % kRandomByteRange);
}

}  // namespace morvex::command
