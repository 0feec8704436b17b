// One command cycle: send a PacketBody, receive one answer, check it is the expected kind.
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"

namespace morvex {

constexpr int kCommandWaitMs = 8000;    // ordinary commands and data-phase acknowledges
constexpr int kPasswordWaitMs = 1000;   // KelVfyPwd
constexpr int kSlowWaitMs = 160000;     // commands that wait for a finger or the sensor
constexpr int kUsbSlowWaitStandIn = 1;  // what the USB links get instead of kSlowWaitMs
constexpr int kReadSizeShort = 64;      // bytes a USB link reads for most answers
constexpr int kReadSizeLong = 512;
constexpr int kReadSizeRaw = 256;  // Kel_SB's answer
constexpr int kRawFrameBufferSize = 352;

// 1 sent, 0 failed. An invalid handle is framed and traced, then fails.
int SendPacket(MorvexHandle handle, uint32_t address, const uint8_t* body);

// 1 a reply body is in `reply` (kBodyBufferSize bytes), 0 failed or unknown link type.
int ReceivePacket(MorvexHandle handle, uint8_t* reply, int readSize, int timeLimitMs);

// -3 when `reply` is null or not of `expectedIdentifier`; the confirmation code (0..255) for
// an acknowledge, or -2 for one whose length field leaves no room for a code; 0 for a data
// packet of the expected kind.
int CheckAck(int expectedIdentifier, const uint8_t* reply);

}  // namespace morvex
