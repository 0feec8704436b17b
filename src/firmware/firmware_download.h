// What the code and data downloads share: their command packet, the acknowledges they wait
// for, the serial data packets, the pauses the module needs, and progress reports.
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"

namespace morvex::firmware {

constexpr uint8_t kBurnCodeOpcode = 0x1A;
constexpr uint8_t kDownElfDataOpcode = 0x28;
constexpr uint8_t kDownElfDataXOpcode = 0x37;
// Besides 0, the module's "send the data" answer to a download command.
constexpr int kGoAheadCode = 0xF0;

constexpr int kSerialCodeImageBytes = 0x10100;  // 65792
constexpr int kUsbCodeImageBytes = 0x12000;     // 73728, the size of a whole image
constexpr int kUsbChunkBytes = 4096;            // payload of one framed USB block
constexpr int kAckIntervalBytes = 4096;         // KelDownElfDataX on the serial link
constexpr uint32_t kUsbBlockPauseMs = 100;
// The module burns or stores what it took before it answers.
constexpr uint32_t kSettleMs = 5000;
constexpr int kFullProgress = 100;

// Sends a PID_COMMAND packet with `payload`. 1 sent, 0 failed.
int SendDownloadCommand(MorvexHandle handle, uint32_t address, const uint8_t* payload, int length);

// Receives one acknowledge (64 bytes, 8000 ms): -2 none, else as CheckAck.
int ReceiveDownloadAck(MorvexHandle handle);

// Whether the acknowledge of a download command lets the data phase start.
bool IsGoAhead(int status);

// Sends `length` bytes (at most the packet size) as one data packet. 1 sent, 0 failed.
int SendDataPacket(MorvexHandle handle, uint32_t address, int identifier, const uint8_t* data,
                   int length);

// The packet size of a serial handle, or 0 when a data phase cannot use it.
int SerialPacketSize(MorvexHandle handle);

// done * 100 / total, rounded towards zero; total > 0.
int ProgressPercent(int64_t done, int64_t total);

// Shows `position` on the caller's progress target; nothing for null.
void ReportProgress(void* progress, int position);

void Pause(uint32_t ms);

// The settle time after a serial download: it starts once the last byte has left the port,
// not when it was handed to a port that may still hold seconds of data.
void SettleAfterSerialImage(MorvexHandle handle);

}  // namespace morvex::firmware
