// The data phases that follow a transfer command: on the serial link an acknowledge, then data
// packets; on the two USB links one raw block through the link's block operations.
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"

namespace morvex::command {

constexpr int kDataAckReadSize = 64;
constexpr int kDataWaitMs = 8000;      // the acknowledge and each data packet
constexpr int kUploadBudgetMs = 8000;  // a whole template or page upload
constexpr int kBlockWaitMs = 2000;     // USB block reads
// The most one USB block moves; a longer template cannot reach the device.
constexpr int kMaxBlockLength = 65536;

// True for DEVICE_USB and DEVICE_UDISK, whose data phases are raw blocks.
bool IsBlockLink(int linkType);

// The block operations of the handle's USB link, returning the link's own result; -1 when
// the link has none.
int LinkBlockRead(MorvexHandle handle, uint8_t* buffer, int* length, int waitMs);
int LinkBlockWrite(MorvexHandle handle, const uint8_t* data, int length);
int LinkHalvedRead(MorvexHandle handle, uint8_t* buffer, int length);
int LinkSplitWrite(MorvexHandle handle, const uint8_t* data, int length);

// Sends a transfer command: opcode and `parameterCount` (0 or 1) parameter bytes. 1 or 0.
int SendTransferCommand(MorvexHandle handle, uint32_t address, uint8_t opcode,
                        const uint8_t* parameters, int parameterCount);

// The serial acknowledge of a transfer command: -2 none in time, else CheckAck's status.
int ReceiveDataAck(MorvexHandle handle);

// True when a download on `handle` would run serial data packets of a size outside 32..256
// (a size the download loop cannot use); nothing should be sent then.
bool SerialPacketSizeRefused(MorvexHandle handle);

struct UploadRules {
  int ackMark;       // status left by an acknowledge with a nonzero code amid the data
  bool withBudget;   // the whole phase must end within kUploadBudgetMs
  bool refuseEmpty;  // an end packet after no data at all is -2
};

struct UploadResult {
  int status;  // 0, the ack mark, or -2
  bool ended;  // the end packet arrived and nothing was cut: `count` is the upload's length
  int count;   // payload bytes stored
};

// Receives data packets into `out` until PID_END_DATA, whatever their identifiers. Never
// stores more than `capacity` bytes: a longer upload is read to its end and fails with -2.
UploadResult UploadPackets(MorvexHandle handle, const UploadRules& rules, uint8_t* out,
                           int capacity);

enum class Pacing { kNone, kImage };

// Sends `length` bytes as PID_DATA packets of the handle's packet size and a last
// PID_END_DATA packet with the rest; with image pacing, a pause after each PID_DATA packet.
// 0 or -1.
int DownloadPackets(MorvexHandle handle, uint32_t address, const uint8_t* data, int length,
                    Pacing pacing);

// How the test download makes its PID_DATA packets.
struct TestPacketForm {
  uint32_t dataAddress;   // in place of the module address
  int cutPosition;        // return after writing this byte index; 350, >= P or < 0: never
  uint16_t headerWord;    // in place of EF 01
  uint16_t checksumWord;  // in place of the sum, unless 0
  bool random;            // pseudo-random bytes instead of a frame
};

// DownloadPackets with the PID_DATA packets written straight to the serial port as `form`
// says; the PID_END_DATA packet goes out normally to `address`. 0 or -1.
int DownloadTestPackets(MorvexHandle handle, uint32_t address, const uint8_t* data, int length,
                        const TestPacketForm& form);

// Frames a test packet: `body` (a PacketBody of bodySize bytes) framed for form.dataAddress
// with the header and checksum words of `form`. 1 with *frameLength set, or 0.
int FrameTestPacket(const uint8_t* body, int bodySize, const TestPacketForm& form, uint8_t* frame,
                    int* frameLength);

// `count` bytes from the standard generator seeded with `seconds`.
void RandomPacketBytes(uint32_t seconds, int count, uint8_t* out);

}  // namespace morvex::command
