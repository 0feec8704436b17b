// Mass-storage drives by letter, opened in the device namespace, and the direct SCSI
// pass-through request. The disk interfaces are listed by the device-interface backend.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "os/win32/scsi_pass_through_block.h"
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {

PassThroughBlock BuildPassThroughBlock(const uint8_t* cdb, ScsiDirection direction, void* buffer,
                                       uint32_t length, uint32_t timeoutValue) {
  constexpr UCHAR kTargetId = 1;
  PassThroughBlock block;
  // Clears the padding and sense area too, since PassThrough hands the whole block to the driver.
  std::memset(&block, 0, sizeof block);
  SCSI_PASS_THROUGH_DIRECT& request = block.request;
  request.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  request.TargetId = kTargetId;
  request.CdbLength = kScsiCdbLength;
  request.SenseInfoLength = 0;
  // Any direction other than kIn is sent as a write to the device.
  request.DataIn = direction == ScsiDirection::kIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
  request.DataTransferLength = length;
  request.TimeOutValue = timeoutValue;
  // Only the address is stored, so the caller's buffer must stay valid until the request has
  // completed.
  request.DataBuffer = buffer;
  // Counted from the start of the block: 44 bytes of request plus 4 of padding give 48.
  request.SenseInfoOffset = kSenseAreaOffset;
  // `cdb` must hold kScsiCdbLength bytes even when the command itself is shorter.
  std::memcpy(request.Cdb, cdb, kScsiCdbLength);
  return block;
}

namespace {

HANDLE HandleOf(OsHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

class DriveLetters final : public MassStorage {
 public:
  uint32_t DriveTypeOf(char letter) override {
    char name[4];
    std::snprintf(name, sizeof name, "%c:", letter);
    return GetDriveTypeA(name);
  }

  OsHandle OpenDrive(char letter) override {
    char path[8];
    // For letter C this gives \\.\C: and its terminator, 7 of the 8 bytes. Without a trailing
    // backslash the name means the volume itself, not its root directory.
    std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
    const HANDLE drive =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (drive == INVALID_HANDLE_VALUE || drive == nullptr) return kInvalidHandle;
    return reinterpret_cast<OsHandle>(drive);
  }

  bool PassThrough(OsHandle device, const uint8_t* cdb, ScsiDirection direction, uint8_t* buffer,
                   uint32_t length, uint32_t timeoutValue, uint32_t* transferred) override {
    // A local block is enough because the call below returns only after the request is finished.
    PassThroughBlock block = BuildPassThroughBlock(cdb, direction, buffer, length, timeoutValue);
    DWORD returned = 0;
    // The same block in and out, synchronously; the status and sense it returns are not read.
    const BOOL done = DeviceIoControl(HandleOf(device), IOCTL_SCSI_PASS_THROUGH_DIRECT, &block,
                                      sizeof block, &block, sizeof block, &returned, nullptr);
    *transferred = block.request.DataTransferLength;
    // `*transferred` is written on failure too, when it may still hold the requested length, so it
    // means something only together with true.
    return done != FALSE;
  }
};

}  // namespace

MassStorage& ScsiPassThrough() {
  static DriveLetters storage;
  return storage;
}

}  // namespace morvex::os::win32
