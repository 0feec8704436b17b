// The pass-through block byte by byte, as the request reads it: 80 bytes in a 32-bit build,
// 96 in a 64-bit one, where the 8-byte data pointer moves every later field.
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
  uint8_t data[4] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    const uint8_t cdb[kScsiCdbLength] = {c.opcode};
    const PassThroughBlock block =
        BuildPassThroughBlock(cdb, c.direction, data, c.length, c.timeout);
    const PassThroughLayout& layout = kPassThroughLayout;
    uint8_t bytes[sizeof block];
    std::memcpy(bytes, &block, sizeof bytes);

    EXPECT_EQ(sizeof bytes, sizeof(void*) == 8 ? 96u : 80u);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, static_cast<int>(layout.requestSize));  // Length
    EXPECT_EQ(bytes[2], 0);                                                     // ScsiStatus
    EXPECT_EQ(bytes[3], 0);                                                     // PathId
    EXPECT_EQ(bytes[4], 1);                                                     // TargetId
    EXPECT_EQ(bytes[5], 0);                                                     // Lun
    EXPECT_EQ(bytes[6], 10);                                                    // CdbLength
    EXPECT_EQ(bytes[7], 0);                                                     // SenseInfoLength
    EXPECT_EQ(bytes[8], c.dataIn);
    EXPECT_EQ(U32At(bytes, 12), c.length);
    EXPECT_EQ(U32At(bytes, 16), c.timeout);
    uintptr_t pointer = 0;
    std::memcpy(&pointer, bytes + layout.dataBufferOffset, sizeof pointer);
    EXPECT_EQ(pointer, reinterpret_cast<uintptr_t>(data));
    EXPECT_EQ(U32At(bytes, layout.senseInfoOffsetOffset), layout.senseAreaOffset);
    EXPECT_EQ(bytes[layout.cdbOffset], c.opcode);
    // Everything not named above is zero: the padding, the rest of the command, the sense area.
    const size_t pointerEnd = layout.dataBufferOffset + sizeof(void*);
    for (size_t i = 0; i < sizeof bytes; ++i) {
      const bool named =
          i <= 8 || (i >= 12 && i < 20) || (i >= layout.dataBufferOffset && i < pointerEnd) ||
          (i >= layout.senseInfoOffsetOffset && i < layout.senseInfoOffsetOffset + 4) ||
          i == layout.cdbOffset;
      if (!named) {
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
      }
    }
  }
}

TEST(PassThroughBlock, ControlCodeIsTheDirectRequest) {
  // Built as device 4 << 16, access 3 << 14 and function 0x405 << 2: 0x40000 + 0xC000 + 0x1014.
  EXPECT_EQ(IOCTL_SCSI_PASS_THROUGH_DIRECT, 0x4D014u);
}

}  // namespace
}  // namespace morvex::os::win32
