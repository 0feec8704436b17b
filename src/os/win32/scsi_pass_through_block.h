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
constexpr ULONG kSenseAreaOffset = 48;

struct PassThroughBlock {
  SCSI_PASS_THROUGH_DIRECT request;
  ULONG padding;
  UCHAR sense[kSenseAreaLength];
};

static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "pass-through structure of a 32-bit build");
static_assert(offsetof(PassThroughBlock, sense) == kSenseAreaOffset, "sense area offset");
static_assert(sizeof(PassThroughBlock) == 80, "pass-through block size");

// A zeroed block with the fields of one request set: target 1, a 10-byte command, no sense
// data asked for.
PassThroughBlock BuildPassThroughBlock(const uint8_t* cdb, ScsiDirection direction, void* buffer,
                                       uint32_t length, uint32_t timeoutValue);

}  // namespace morvex::os::win32
