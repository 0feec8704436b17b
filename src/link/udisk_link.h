// The USB mass-storage link: the module shows itself as a removable disk or CD-ROM drive and
// is driven with three vendor SCSI commands (probe, write, read) through the pass-through
// request. The block operations return the link's own results (0 done, 1 failed), which the
// data-phase exports hand back unchanged.
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"
#include "os/os_handle.h"

namespace morvex {

constexpr int kUDiskMinTimeLimit = 2000;  // any smaller time limit is raised to this
constexpr int kUDiskStagingSize = 1024;   // one received answer frame at most
// The disk-interface phase stops after this many indices, whatever the enumeration says.
constexpr uint32_t kMaxDiskInterfaces = 1000;

// 0 the device answers the probe as a module; 1 it does not or the request failed; -1 the
// device is kInvalidHandle.
int UDiskProbe(os::OsHandle device);

// Modules found by the drive-letter and disk-interface scans together (a module found by both
// counts twice). Every candidate is closed again.
int UDiskCountDevices();

// Opens module `deviceIndex`: the (n+1)-th found by drive letter, else the (n+1)-th found as a
// disk interface. 0 with *handleOut set, or -1 (*handleOut untouched).
int UDiskOpen(MorvexHandle* handleOut, int deviceIndex, int packetSize);

// Writes `length` bytes as one block. 0 done, 1 failed or no handle.
int UDiskWrite(MorvexHandle handle, const uint8_t* data, int length, int timeLimit);

// Reads one block of at most *length bytes into `buffer` (which holds *length bytes); 1 byte
// asked goes out as 2 on the wire, the buffer still gets at most 1. *length receives the count
// the request reported, never more than was asked, also on failure. 0 done, 1 failed.
int UDiskRead(MorvexHandle handle, uint8_t* buffer, int* length, int timeLimit);

// `length` bytes in two reads: the second asks for what the first delivered (and the odd byte
// of an odd length) and places it behind it. 0 or 1; 1 also when the first delivered nothing
// or `length` is negative.
int UDiskHalvedRead(MorvexHandle handle, uint8_t* buffer, int length);

// `length` bytes in two writes: length / 2, then the rest. 0 or 1 (also for a negative length).
int UDiskHalvedWrite(MorvexHandle handle, const uint8_t* data, int length);

// Frames, traces and writes one packet body. 1 sent, 0 failed.
int UDiskSendPacket(MorvexHandle handle, uint32_t address, const uint8_t* body, int timeLimit);

// Reads one answer of `readSize` bytes and extracts its body into `reply` (kBodyBufferSize
// bytes); no checksum is tested on this link. 1 or 0.
int UDiskReceivePacket(MorvexHandle handle, uint8_t* reply, int readSize, int timeLimit);

}  // namespace morvex
