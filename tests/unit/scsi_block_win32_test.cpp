// The pass-through block byte by byte, as the request reads it in a 32-bit build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "os/win32/scsi_pass_through_block.h"

namespace morvex::os::win32 {
namespace {

// Copies the bytes because the offset need not be aligned for a uint32_t; the value is read in the
// machine's own byte order.
uint32_t U32At(const uint8_t* bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

TEST(PassThroughBlock, FieldsSitWhereTheRequestReadsThem) {
  struct Case {
    uint8_t opcode;
    ScsiDirection direction;
    uint32_t length;
    uint32_t timeout;
    uint8_t dataIn;
  };
  const Case cases[] = {{0x87, ScsiDirection::kIn, 2, 2000, 1},
                        {0x86, ScsiDirection::kOut, 36864, 2000, 0},
                        {0x85, ScsiDirection::kIn, 512, 8000, 1}};
  // No request is sent, so four bytes are enough even for the case with length 36864; the block
  // carries just the address.
  uint8_t data[4] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    const uint8_t cdb[kScsiCdbLength] = {c.opcode};
    const PassThroughBlock block =
        BuildPassThroughBlock(cdb, c.direction, data, c.length, c.timeout);
    uint8_t bytes[80];
    // The size holds with 4-byte pointers, as the data pointer sits between offsets 20 and 24.
    static_assert(sizeof block == sizeof bytes, "80 bytes");
    std::memcpy(bytes, &block, sizeof bytes);

    // The CDB field starts at 28 and has 16 bytes, so the structure ends at 44; the sense offset
    // 48 lies after four filler bytes.
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 44);  // Length
    EXPECT_EQ(bytes[2], 0);                   // ScsiStatus
    EXPECT_EQ(bytes[3], 0);                   // PathId
    EXPECT_EQ(bytes[4], 1);                   // TargetId
    EXPECT_EQ(bytes[5], 0);                   // Lun
    EXPECT_EQ(bytes[6], 10);                  // CdbLength
    EXPECT_EQ(bytes[7], 0);                   // SenseInfoLength
    EXPECT_EQ(bytes[8], c.dataIn);
    EXPECT_EQ(U32At(bytes, 12), c.length);
    EXPECT_EQ(U32At(bytes, 16), c.timeout);
    EXPECT_EQ(U32At(bytes, 20), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
    EXPECT_EQ(U32At(bytes, 24), 48u);  // SenseInfoOffset
    EXPECT_EQ(bytes[28], c.opcode);
    for (size_t i = 29; i < 80; ++i)
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    // Padding between the direction byte and the aligned length at 12 must be zero too.
    for (size_t i = 9; i < 12; ++i)
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
}

TEST(PassThroughBlock, ControlCodeIsTheDirectRequest) {
  // Built as device 4 << 16, access 3 << 14 and function 0x405 << 2: 0x40000 + 0xC000 + 0x1014.
  EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH_DIRECT, 0x4D014u);
}

}  // namespace
}  // namespace morvex::os::win32
