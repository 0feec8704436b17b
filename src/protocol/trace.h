// The packet trace: the library's only diagnostic output, switched by KelEnableTestMsg.
#pragma once

#include <cstdint>

namespace morvex {

enum TraceDirection : int { kTraceSend = 0, kTraceReceive = 1 };

constexpr const char* kSendLabel = "iSendData";
constexpr const char* kReceiveLabel = "iGetData";

// Shows `length` bytes of `data` with `label` when the switch of `direction` is on; blocks
// until the user dismisses the display where the platform shows one.
void TracePacket(const uint8_t* data, int length, const char* label, int direction);

}  // namespace morvex
