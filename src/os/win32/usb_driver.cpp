// The maker's USB driver through the kernel's device I/O: the vendor request with an
// overlapped record on the process-wide event, and synchronous reads and writes of the pipes.
#include <windows.h>

#include "os/win32/shared_event.h"
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

HANDLE HandleOf(OsHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// Carries one vendor request's arguments through the untyped context of RunOnSharedEvent. It sits
// on VendorRequest's stack, and both callbacks use it only before that call returns.
struct Request {
  OsHandle device;
  uint32_t controlCode;
  const uint8_t* input;
  uint8_t* output;
};

Issued IssueControl(OVERLAPPED* overlapped, void* context) {
  const auto& request = *static_cast<Request*>(context);
  // A closed device fails like a request the driver refused.
  if (!IsOpen(request.device)) return Issued::kRefused;
  DWORD returned = 0;
  // The sizes are fixed, so `input` and `output` must have room for kVendorRequestInputSize and
  // kVendorRequestOutputSize bytes.
  if (DeviceIoControl(HandleOf(request.device), request.controlCode,
                      const_cast<uint8_t*>(request.input),
                      static_cast<DWORD>(kVendorRequestInputSize), request.output,
                      static_cast<DWORD>(kVendorRequestOutputSize), &returned, overlapped)) {
    return Issued::kDone;
  }
  // ERROR_IO_PENDING means the request is under way and needs a wait, and a cancel if that times
  // out. After another error nothing is in flight, so there is nothing to cancel.
  return GetLastError() == ERROR_IO_PENDING ? Issued::kPending : Issued::kRefused;
}

void CancelControl(OVERLAPPED* overlapped, void* context) {
  const HANDLE device = HandleOf(static_cast<Request*>(context)->device);
  DWORD returned = 0;
  CancelIoEx(device, overlapped);
  // CancelIoEx only asks for the cancellation. The blocking wait (TRUE) keeps the record and the
  // output buffer alive until the request is over; otherwise a late completion could write into a
  // stack frame that is gone.
  GetOverlappedResult(device, overlapped, &returned, TRUE);
}

class DriverPipesImpl final : public UsbDriver {
 public:
  bool VendorRequest(OsHandle device, uint32_t controlCode, const uint8_t* input, uint8_t* output,
                     uint32_t waitMs) override {
    Request request{device, controlCode, input, output};
    return RunOnSharedEvent(IssueControl, CancelControl, &request, waitMs);
  }

  bool PipeRead(OsHandle pipe, uint8_t* buffer, uint32_t length, uint32_t* count) override {
    DWORD got = 0;
    // With no overlapped record the call blocks until the transfer ends, and no time limit is
    // applied here.
    const BOOL ok = ReadFile(HandleOf(pipe), buffer, length, &got, nullptr);
    *count = got;
    return ok != 0;
  }

  bool PipeWrite(OsHandle pipe, const uint8_t* data, uint32_t length, uint32_t* count) override {
    DWORD put = 0;
    const BOOL ok = WriteFile(HandleOf(pipe), data, length, &put, nullptr);
    *count = put;
    // True does not promise the full length: a short write shows only in *count.
    return ok != 0;
  }
};

}  // namespace

UsbDriver& DriverPipes() {
  static DriverPipesImpl driver;
  return driver;
}

}  // namespace morvex::os::win32
