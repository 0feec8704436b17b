// The maker's USB driver link: counting and opening modules behind the driver, the two pipe
// primitives and the block operations other parts of the library use for raw data (their
// result values are the link's own, returned unchanged by the data-phase exports).
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"
#include "os/os_handle.h"

namespace morvex {

// Result values of the pipe primitives and block operations.
constexpr int kUsbDone = 0;
constexpr int kUsbRequestFailed = -4;  // the vendor request did not complete within its wait
constexpr int kUsbPartFailed = -1;     // a part before the last of a split transfer failed
constexpr int kUsbPipeNotOpen = 1;
constexpr int kUsbWriteFailed = 4;  // a pipe write kept failing for the whole retry window
constexpr int kUsbBadLength = 7;    // a pipe transfer of 0 or more than 65536 bytes
constexpr int kUsbReadFailed = 16;  // a pipe read failed 12 times

constexpr int kUsbLargestTransfer = 65536;
constexpr int kUsbReadAttempts = 12;
constexpr int kUsbHighestMemberIndex = 126;  // so at most 127 modules
constexpr int kUsbRequestWaitMs = 2000;      // every transfer but the caller-timed block read
constexpr int kUsbStagingSize = 1024;        // the largest answer a receive reads
constexpr int kUsbNameBufferSize = 256;      // interface path, backslash and pipe name

// Present modules behind the driver, 0 to 127 (always 0 where the driver does not exist).
int UsbCountDevices();

// Opens module `deviceIndex` (in the system's enumeration order) and stores the new handle.
// 0 opened; -1 no such module, or its interface did not open (*handleOut untouched). A pipe
// that does not open stays -1 and fails each transfer on it with kUsbPipeNotOpen.
int UsbOpen(MorvexHandle* handleOut, int deviceIndex, int packetSize);

// One synchronous pipe read of `length` bytes: up to 12 attempts back to back.
// kUsbDone, kUsbPipeNotOpen, kUsbBadLength or kUsbReadFailed; *count gets the bytes moved.
int PipeRead(os::OsHandle pipe, uint8_t* buffer, int length, uint32_t* count);
// One synchronous pipe write of `length` bytes, retried back to back for the settings' retry
// window. kUsbDone, kUsbPipeNotOpen, kUsbBadLength or kUsbWriteFailed.
int PipeWrite(os::OsHandle pipe, const uint8_t* data, int length, uint32_t* count);

// The block operations: one vendor request announcing `length`, then the pipe transfers.
// `handle` must be an open handle of this link.
// One read of `length` bytes; `waitMs` bounds the wait for the request.
int UsbBlockRead(MorvexHandle handle, uint8_t* buffer, int length, int waitMs);
// The write that carries a command frame. When its request fails, the link's three handles
// are closed (the record stays until KelCloseDeviceEx) and every later transfer fails.
int UsbCommandWrite(MorvexHandle handle, const uint8_t* data, int length);
// One write of raw data.
int UsbBlockWrite(MorvexHandle handle, const uint8_t* data, int length);
// `length` bytes read as two halves of length / 2.
int UsbHalvedRead(MorvexHandle handle, uint8_t* buffer, int length);
// `length` bytes written as four quarters of length / 4, from offsets k * length / 4.
int UsbQuarteredWrite(MorvexHandle handle, const uint8_t* data, int length);

// The link's packet operations for the command exchange: 1 done, 0 failed.
int UsbSendPacket(MorvexHandle handle, uint32_t address, const uint8_t* body);
// Reads `readSize` (1..1024) bytes as one block, waiting `timeLimitMs` (0: 2000) for the
// request, and takes the body of the frame they start with; no checksum is tested.
int UsbReceivePacket(MorvexHandle handle, uint8_t* reply, int readSize, int timeLimitMs);

}  // namespace morvex
