/*
 * Serialises a transfer's kind and length into the fixed-layout block sent to the driver before
 * pipe traffic.
 */
#include "link/usb_request.h"

#include <cstring>

namespace morvex {
namespace {

constexpr int kKindOffset = 0;
constexpr int kLengthOffset = 2;
constexpr int kConstantOffset = 6;
constexpr uint8_t kConstantValue = 2;
constexpr int kFlagOffset = 8;
constexpr uint8_t kFlagValue = 1;

}  // namespace

void BuildVendorRequest(uint8_t kind, int length, uint8_t* input) {
  // The caller's array arrives uninitialised, so bytes not assigned below must be cleared here.
  std::memset(input, 0, os::kVendorRequestInputSize);
  // Only 16 bits travel: 73728 is announced as 8192.
  const auto announced = static_cast<uint32_t>(length);
  input[kKindOffset] = kind;
  input[kLengthOffset] = static_cast<uint8_t>(announced);
  // High byte second: length 1000 (0x03E8) stores 0xE8, then 0x03.
  input[kLengthOffset + 1] = static_cast<uint8_t>(announced >> 8);
  input[kConstantOffset] = kConstantValue;
  input[kConstantOffset + 1] = 0;
  input[kFlagOffset] = kFlagValue;
}

}  // namespace morvex
