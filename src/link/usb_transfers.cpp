// Every transfer on the USB driver link: a vendor request that announces it, then one to four
// synchronous pipe transfers. Retries run back to back without pauses.
#include <initializer_list>

#include "link/device_handle.h"
#include "link/usb_link.h"
#include "link/usb_request.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

os::UsbDriver& Driver() {
  return *os::Current().usb;
}

bool IsTransferLength(int length) {
  return length > 0 && length <= kUsbLargestTransfer;
}

// Announces a transfer of `length` bytes. A request that did not complete in time makes the
// whole operation fail before any pipe transfer.
bool VendorRequest(const DeviceHandle& record, uint8_t kind, int length, int waitMs) {
  uint8_t input[os::kVendorRequestInputSize];
  uint8_t output[os::kVendorRequestOutputSize] = {};
  BuildVendorRequest(kind, length, input);
  const uint32_t wait = waitMs < 0 ? 0 : static_cast<uint32_t>(waitMs);
  return Driver().VendorRequest(record.device, kUsbVendorControlCode, input, output, wait);
}

void CloseLink(DeviceHandle* record) {
  for (os::OsHandle* field : {&record->writePipe, &record->readPipe, &record->device}) {
    if (!os::IsOpen(*field)) continue;
    os::Current().handles->Close(*field);
    *field = os::kInvalidHandle;
  }
}

}  // namespace

int PipeRead(os::OsHandle pipe, uint8_t* buffer, int length, uint32_t* count) {
  *count = 0;
  if (pipe == os::kInvalidHandle) return kUsbPipeNotOpen;
  if (!IsTransferLength(length)) return kUsbBadLength;
  for (int attempt = 0; attempt < kUsbReadAttempts; ++attempt) {
    // Fewer bytes than asked still count: nobody examines the count.
    if (Driver().PipeRead(pipe, buffer, static_cast<uint32_t>(length), count)) return kUsbDone;
  }
  return kUsbReadFailed;
}

int PipeWrite(os::OsHandle pipe, const uint8_t* data, int length, uint32_t* count) {
  *count = 0;
  if (pipe == os::kInvalidHandle) return kUsbPipeNotOpen;
  if (!IsTransferLength(length)) return kUsbBadLength;
  const auto size = static_cast<uint32_t>(length);
  if (Driver().PipeWrite(pipe, data, size, count)) return kUsbDone;
  os::Clock& clock = *os::Current().clock;
  const uint32_t window = Settings().writeRetryWindowMs;
  const uint32_t start = clock.TickMs();
  // Unsigned difference: a wrap of the tick counter in between does no harm.
  while (clock.TickMs() - start < window) {
    if (Driver().PipeWrite(pipe, data, size, count)) return kUsbDone;
  }
  return kUsbWriteFailed;
}

int UsbBlockRead(MorvexHandle handle, uint8_t* buffer, int length, int waitMs) {
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr || !VendorRequest(*record, kUsbKindOther, length, waitMs))
    return kUsbRequestFailed;
  uint32_t count = 0;
  return PipeRead(record->readPipe, buffer, length, &count);
}

int UsbCommandWrite(MorvexHandle handle, const uint8_t* data, int length) {
  DeviceHandle* record = RecordOf(handle);
  if (record == nullptr) return kUsbRequestFailed;
  if (!VendorRequest(*record, kUsbKindCommandWrite, length, kUsbRequestWaitMs)) {
    // The driver no longer answers: give up the link. The record stays the caller's until
    // KelCloseDeviceEx, and every later transfer on it fails.
    CloseLink(record);
    return kUsbRequestFailed;
  }
  uint32_t count = 0;
  return PipeWrite(record->writePipe, data, length, &count);
}

int UsbBlockWrite(MorvexHandle handle, const uint8_t* data, int length) {
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr || !VendorRequest(*record, kUsbKindOther, length, kUsbRequestWaitMs))
    return kUsbRequestFailed;
  uint32_t count = 0;
  return PipeWrite(record->writePipe, data, length, &count);
}

int UsbHalvedRead(MorvexHandle handle, uint8_t* buffer, int length) {
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr || !VendorRequest(*record, kUsbKindOther, length, kUsbRequestWaitMs))
    return kUsbRequestFailed;
  // The second half takes the odd byte, so every announced byte is read and none is left
  // in the pipe to pass for the next answer.
  const int half = length / 2;
  uint32_t count = 0;
  if (PipeRead(record->readPipe, buffer, half, &count) != kUsbDone) return kUsbPartFailed;
  return PipeRead(record->readPipe, buffer + half, length - half, &count);
}

int UsbQuarteredWrite(MorvexHandle handle, const uint8_t* data, int length) {
  const DeviceHandle* record = RecordOf(handle);
  if (record == nullptr || !VendorRequest(*record, kUsbKindOther, length, kUsbRequestWaitMs))
    return kUsbRequestFailed;
  constexpr int kParts = 4;
  uint32_t count = 0;
  for (int part = 0; part < kParts; ++part) {
    // Part k runs from k * length / 4 to (k + 1) * length / 4: quarters of length / 4 when
    // length is a multiple of 4, and otherwise still every byte exactly once.
    const int64_t from = static_cast<int64_t>(part) * length / kParts;
    const int64_t to = static_cast<int64_t>(part + 1) * length / kParts;
    const int result =
        PipeWrite(record->writePipe, data + from, static_cast<int>(to - from), &count);
    if (part == kParts - 1) return result;
    if (result != kUsbDone) return kUsbPartFailed;
  }
  return kUsbDone;
}

}  // namespace morvex
