#include "MorvexAPIEx.h"

namespace {

// Data packets of 128 bytes; the first module found on the mass-storage link.
constexpr int kPacketSizeCode = 2;
constexpr int kFirstModule = 0;

}  // namespace

extern "C" int MORVEX_CALL Daru_OpenDevice(MorvexHandle* handleOut) {
  // Port number and baud multiplier mean nothing to the mass-storage link.
  return KelOpenDeviceEx(handleOut, DEVICE_UDISK, 0, 0, kPacketSizeCode, kFirstModule);
}
