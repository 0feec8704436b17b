// The block of one direct SCSI pass-through request: the system's structure, padding, and a
// sense area that no command asks to be filled.
#pragma once

#include <windows.h>
// clang-format off
#include <winioctl.h>
#include <ntddscsi.h>
// clang-format on

#include <cstddef>
#include <cstdint>

#include "os/mass_storage.h"

namespace morvex::os::win32 {

constexpr size_t kSenseAreaLength = 32;

struct PassThroughBlock {
  SCSI_PASS_THROUGH_DIRECT request;
  ULONG padding;
  UCHAR sense[kSenseAreaLength];
};

// Where the request's fields sit. The structure holds a pointer, so a 64-bit build widens
// DataBuffer to 8 bytes at an 8-aligned offset, and everything after it moves.
struct PassThroughLayout {
  size_t requestSize;
  size_t dataBufferOffset;
  size_t senseInfoOffsetOffset;
  size_t cdbOffset;
  ULONG senseAreaOffset;
  size_t blockSize;
};

#ifdef _WIN64
constexpr PassThroughLayout kPassThroughLayout = {56, 24, 32, 36, 60, 96};
#else
constexpr PassThroughLayout kPassThroughLayout = {44, 20, 24, 28, 48, 80};
#endif
constexpr ULONG kSenseAreaOffset = kPassThroughLayout.senseAreaOffset;

static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == kPassThroughLayout.requestSize,
              "pass-through structure size");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == kPassThroughLayout.dataBufferOffset,
              "data buffer offset");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) ==
                  kPassThroughLayout.senseInfoOffsetOffset,
              "sense offset field");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == kPassThroughLayout.cdbOffset,
              "command bytes offset");
static_assert(offsetof(PassThroughBlock, sense) == kSenseAreaOffset, "sense area offset");
static_assert(sizeof(PassThroughBlock) == kPassThroughLayout.blockSize, "pass-through block size");

// A zeroed block with the fields of one request set: target 1, a 10-byte command, no sense
// data asked for.
PassThroughBlock BuildPassThroughBlock(const uint8_t* cdb, ScsiDirection direction, void* buffer,
                                       uint32_t length, uint32_t timeoutValue);

}  // namespace morvex::os::win32
