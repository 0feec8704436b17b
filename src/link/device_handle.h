// The record behind an opaque MorvexHandle: the only per-connection state of the library.
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"
#include "os/platform.h"
#include "protocol/link_contract.h"  // HandleLinkType

namespace morvex {

struct DeviceHandle {
  int32_t linkType;        // DEVICE_USB, DEVICE_COM or DEVICE_UDISK
  int32_t packetSize;      // payload bytes per serial data packet
  os::OsHandle device;     // serial port, USB driver interface or mass-storage disk
  os::OsHandle writePipe;  // USB driver link only
  os::OsHandle readPipe;   // USB driver link only
};

// Size of a packet-size code: only its low 5 bits count, nothing else is checked.
int PacketSizeFromCode(int packetSizeCode);

// Data phases refuse a host packet size outside this range before sending anything.
constexpr int kMinPacketSize = 32;
constexpr int kMaxPacketSize = 256;
bool IsUsablePacketSize(int packetSize);

// The record of a handle value, or null for null and MORVEX_NO_HANDLE.
DeviceHandle* RecordOf(MorvexHandle handle);
MorvexHandle HandleOf(DeviceHandle* record);

// A fresh record with every OS handle -1, or null when memory is short.
DeviceHandle* AllocateRecord(int linkType, int packetSize);
void FreeRecord(DeviceHandle* record);

// Accessors: -1 for an invalid handle (HandleLinkType is with the link contract).
int HandlePacketSize(MorvexHandle handle);
int SetHandlePacketSize(MorvexHandle handle, int size);

}  // namespace morvex
