// The 74-byte input of the vendor request that prepares the driver for the pipe transfers
// that follow it. Pure: no device, no globals.
#pragma once

#include <cstdint>

#include "os/usb_driver.h"

namespace morvex {

constexpr uint32_t kUsbVendorControlCode = 0x222014;

// Transfer kinds: the command write is told apart from every other transfer.
constexpr uint8_t kUsbKindCommandWrite = 0;
constexpr uint8_t kUsbKindOther = 1;

// Fills `input` (os::kVendorRequestInputSize bytes): kind at 0, the low 16 bits of `length`
// little-endian at 2-3, 2 at 6-7, 1 at 8, zeros elsewhere.
void BuildVendorRequest(uint8_t kind, int length, uint8_t* input);

}  // namespace morvex
