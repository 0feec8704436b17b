// The packet trace: the library's only diagnostic output, switched by KelEnableTestMsg.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvex {

enum TraceDirection : int { kTraceSend = 0, kTraceReceive = 1 };

constexpr const char* kSendLabel = "iSendData";
constexpr const char* kReceiveLabel = "iGetData";

// The largest block a link reads (the USB read size); longer dumps are cut after this.
constexpr int kMaxTracedBytes = 1024;

// Builds the trace text of one packet into `text` (`capacity` bytes) and returns its length:
// "<label>,长度=<length>\r\n" then "XX " per byte, code page 936, not terminated. The first
// line always carries `length`; the dump stops at kMaxTracedBytes or where `text` is full.
size_t FormatTraceText(const uint8_t* data, int length, const char* label, char* text,
                       size_t capacity);

// When the switch of `direction` is on (the send switch for kTraceSend, the receive switch
// for any other value), shows the text of `length` bytes at `data` through the platform's
// trace output, which on Windows waits for the user. `data` must hold `length` bytes.
void TracePacket(const uint8_t* data, int length, const char* label, int direction);

}  // namespace morvex
