// The maker's USB driver through the kernel's device I/O: the vendor request with an
// overlapped record on the process-wide event, and synchronous reads and writes of the pipes.
#include <windows.h>

#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

// One manual-reset event for the whole process, made on first use and closed when the
// library is unloaded.
INIT_ONCE gEventOnce = INIT_ONCE_STATIC_INIT;
HANDLE gEvent = nullptr;
// Every request resets and waits on that one event, so requests on two handles from two
// threads would take each other's completion. One request and its wait at a time.
SRWLOCK gEventLock = SRWLOCK_INIT;

BOOL CALLBACK CreateProcessEvent(PINIT_ONCE, PVOID, PVOID*) {
  gEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return TRUE;
}

struct EventCloser {
  ~EventCloser() {
    if (gEvent != nullptr) CloseHandle(gEvent);
  }
} gEventCloser;

HANDLE ProcessEvent() {
  InitOnceExecuteOnce(&gEventOnce, CreateProcessEvent, nullptr, nullptr);
  return gEvent;
}

class EventLock {
 public:
  EventLock() { AcquireSRWLockExclusive(&gEventLock); }
  ~EventLock() { ReleaseSRWLockExclusive(&gEventLock); }
  EventLock(const EventLock&) = delete;
  EventLock& operator=(const EventLock&) = delete;
};

HANDLE HandleOf(OsHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

class DriverPipesImpl final : public UsbDriver {
 public:
  bool VendorRequest(OsHandle device, uint32_t controlCode, const uint8_t* input, uint8_t* output,
                     uint32_t waitMs) override {
    EventLock lock;
    const HANDLE event = ProcessEvent();
    if (event == nullptr) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    DWORD returned = 0;
    // A closed device fails like a request the driver refused: the event stays unsignalled.
    const bool open = IsOpen(device);
    if (open &&
        DeviceIoControl(HandleOf(device), controlCode, const_cast<uint8_t*>(input),
                        static_cast<DWORD>(kVendorRequestInputSize), output,
                        static_cast<DWORD>(kVendorRequestOutputSize), &returned, &overlapped)) {
      return true;
    }
    const bool pending = open && GetLastError() == ERROR_IO_PENDING;
    if (WaitForSingleObject(event, waitMs) == WAIT_OBJECT_0) return true;
    if (pending) {
      // The record and the output buffer live on this stack: the request must be over before
      // they go, and before the event is handed to the next request.
      CancelIoEx(HandleOf(device), &overlapped);
      GetOverlappedResult(HandleOf(device), &overlapped, &returned, TRUE);
    }
    return false;
  }

  bool PipeRead(OsHandle pipe, uint8_t* buffer, uint32_t length, uint32_t* count) override {
    DWORD got = 0;
    const BOOL ok = ReadFile(HandleOf(pipe), buffer, length, &got, nullptr);
    *count = got;
    return ok != 0;
  }

  bool PipeWrite(OsHandle pipe, const uint8_t* data, uint32_t length, uint32_t* count) override {
    DWORD put = 0;
    const BOOL ok = WriteFile(HandleOf(pipe), data, length, &put, nullptr);
    *count = put;
    return ok != 0;
  }
};

}  // namespace

UsbDriver& DriverPipes() {
  static DriverPipesImpl driver;
  return driver;
}

}  // namespace morvex::os::win32
