/*
 * Keeps the record behind each open handle and offers the calls that open, resize and close a
 * connection. Opening picks the link's functions by type and leaves the rest to them; they
 * allocate the record and store their OS handles in it. Later calls turn the opaque value back
 * into that record, until closing releases the OS handles and frees it.
 */
#include "link/device_handle.h"

#include <new>

#include "protocol/link_contract.h"

namespace morvex {
namespace {

constexpr uintptr_t kNoHandleValue = ~static_cast<uintptr_t>(0);
constexpr int kBasePacketSize = 32;
constexpr int kPacketCodeMask = 31;

}  // namespace

// Code 2 gives 32 << 2 = 128 and code 3 gives 256, the largest usable size; code 34 wraps to 2 and
// gives 128 again.
int PacketSizeFromCode(int packetSizeCode) {
  // Only the low 5 bits count, so code 26 and up shift into the sign bit; the data phases
  // refuse such sizes. Shift as unsigned: the overflow is the documented result, not UB.
  return static_cast<int>(static_cast<uint32_t>(kBasePacketSize)
                          << (static_cast<uint32_t>(packetSizeCode) & kPacketCodeMask));
}

bool IsUsablePacketSize(int packetSize) {
  return packetSize >= kMinPacketSize && packetSize <= kMaxPacketSize;
}

// Only null and the all-ones value are recognised as no handle. Any other value is taken for a
// live record, so a handle must not be used after KelCloseDeviceEx.
DeviceHandle* RecordOf(MorvexHandle handle) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value == kNoHandleValue) return nullptr;
  return reinterpret_cast<DeviceHandle*>(handle);
}

MorvexHandle HandleOf(DeviceHandle* record) {
  return reinterpret_cast<MorvexHandle>(record);
}

DeviceHandle* AllocateRecord(int linkType, int packetSize) {
  // Without nothrow, a shortage of memory would throw through the C interface instead of giving
  // null.
  auto* record = new (std::nothrow) DeviceHandle;
  if (record == nullptr) return nullptr;
  *record = DeviceHandle{linkType, packetSize, os::kInvalidHandle, os::kInvalidHandle,
                         os::kInvalidHandle};
  return record;
}

void FreeRecord(DeviceHandle* record) {
  delete record;
}

int HandleLinkType(MorvexHandle handle) {
  const DeviceHandle* record = RecordOf(handle);
  return record == nullptr ? -1 : record->linkType;
}

int HandlePacketSize(MorvexHandle handle) {
  const DeviceHandle* record = RecordOf(handle);
  return record == nullptr ? -1 : record->packetSize;
}

int SetHandlePacketSize(MorvexHandle handle, int size) {
  DeviceHandle* record = RecordOf(handle);
  if (record == nullptr) return -1;
  record->packetSize = size;
  return 0;
}

namespace {

// Releases only open handles; each released field reads -1 afterwards.
void CloseIfOpen(os::OsHandle* field) {
  if (!os::IsOpen(*field)) return;
  os::Current().handles->Close(*field);
  *field = os::kInvalidHandle;
}

}  // namespace

}  // namespace morvex

using morvex::DeviceHandle;

extern "C" int MORVEX_CALL KelOpenDeviceEx(MorvexHandle* handleOut, int linkType, int portNumber,
                                           int baudMultiplier, int packetSizeCode,
                                           int deviceIndex) {
  const morvex::LinkOps* link = morvex::LinkOpsFor(linkType);
  if (link == nullptr || handleOut == nullptr) return -1;
  const int packetSize = morvex::PacketSizeFromCode(packetSizeCode);
  return link->open(handleOut, portNumber, baudMultiplier, packetSize, deviceIndex);
}

extern "C" int MORVEX_CALL KelCloseDeviceEx(MorvexHandle handle) {
  DeviceHandle* record = morvex::RecordOf(handle);
  if (record == nullptr) return 1;
  // An unknown link type leaves the record and its OS handles untouched.
  if (morvex::LinkOpsFor(record->linkType) == nullptr) return -1;
  // The pipes go before the device they belong to, and the record last, because CloseIfOpen still
  // writes to its fields.
  if (record->linkType == DEVICE_USB) {
    morvex::CloseIfOpen(&record->writePipe);
    morvex::CloseIfOpen(&record->readPipe);
  }
  morvex::CloseIfOpen(&record->device);
  morvex::FreeRecord(record);
  return 0;
}

// Stores even a size the data phases refuse; the refusal comes when a serial download starts.
extern "C" int MORVEX_CALL NolSetPackSize(MorvexHandle handle, int packetSizeCode) {
  return morvex::SetHandlePacketSize(handle, morvex::PacketSizeFromCode(packetSizeCode));
}
