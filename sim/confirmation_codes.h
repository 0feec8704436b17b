// The confirmation codes this module answers with (byte 0 of every acknowledge).
#pragma once

#include <cstdint>

namespace morvex::sim::code {

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadPacket = 0x01;  // bad checksum, or parameters missing or out of their range
constexpr uint8_t kNoFinger = 0x02;
constexpr uint8_t kTooLittlePrint = 0x06;  // hardly any ridges on the sensor
constexpr uint8_t kTooFewFeatures = 0x07;
constexpr uint8_t kNoMatch = 0x08;
constexpr uint8_t kNotFound = 0x09;
constexpr uint8_t kMergeFailed = 0x0A;  // the two captures are not the same finger
constexpr uint8_t kSlotOutOfRange = 0x0B;
constexpr uint8_t kLoadFailed = 0x0C;  // slot empty or out of range
constexpr uint8_t kDeleteFailed = 0x10;
constexpr uint8_t kPasswordError = 0x13;   // wrong password, or not yet verified
constexpr uint8_t kInvalidImage = 0x15;    // no usable image in the image buffer
constexpr uint8_t kIllegalCommand = 0x19;  // an opcode this firmware does not know
constexpr uint8_t kBadRegister = 0x1A;
constexpr uint8_t kBadRegisterValue = 0x1B;
constexpr uint8_t kBadPage = 0x1C;
constexpr uint8_t kPortError = 0x1D;
constexpr uint8_t kLibraryFull = 0x1F;
// Automatic enrolment: capture 1, 2 done; another acknowledge follows (32 and above).
constexpr uint8_t kCaptureDone = 0x20;

}  // namespace morvex::sim::code
