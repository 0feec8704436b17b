// The maker's USB driver: the vendor request that announces a transfer, and the two bulk
// pipes. Handles come from DeviceInterfaces::OpenPath; all transfers are synchronous.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/os_handle.h"

namespace morvex::os {

constexpr size_t kVendorRequestInputSize = 74;
constexpr size_t kVendorRequestOutputSize = 10;

class UsbDriver {
 public:
  virtual ~UsbDriver() = default;
  // Issues control code `controlCode` on `device` with the 74-byte `input` and the 10-byte
  // `output`, on the process-wide event (reset first). True when the call completed at once
  // or the event was signalled within `waitMs`; false when it did not complete in time. A
  // device that is not open fails as a refused call does: after the whole wait. Requests
  // from several threads are served one at a time, each with its wait, since they share the
  // one event; a request that timed out is over (cancelled) when this returns.
  virtual bool VendorRequest(OsHandle device, uint32_t controlCode, const uint8_t* input,
                             uint8_t* output, uint32_t waitMs) = 0;
  // One synchronous pipe read of up to `length` bytes; *count gets the bytes moved.
  virtual bool PipeRead(OsHandle pipe, uint8_t* buffer, uint32_t length, uint32_t* count) = 0;
  // One synchronous pipe write of `length` bytes; *count gets the bytes moved.
  virtual bool PipeWrite(OsHandle pipe, const uint8_t* data, uint32_t length, uint32_t* count) = 0;
};

}  // namespace morvex::os
