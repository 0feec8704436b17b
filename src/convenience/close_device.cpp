#include "MorvexAPIEx.h"

// On Windows the export table maps this name onto KelCloseDeviceEx itself.
extern "C" int MORVEX_CALL Daru_CloseDevice(MorvexHandle handle) {
  return KelCloseDeviceEx(handle);
}
