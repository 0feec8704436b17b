#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

// Placeholder until the COM backend lands: no port opens.
class NoPorts final : public SerialPorts {
 public:
  OsHandle Open(int) override { return kInvalidHandle; }
  bool Purge(OsHandle, uint32_t) override { return false; }
  bool ClearError(OsHandle) override { return false; }
  bool GetState(OsHandle, SerialState*) override { return false; }
  bool SetState(OsHandle, const SerialState&) override { return false; }
  bool GetTimeouts(OsHandle, SerialTimeouts*) override { return false; }
  bool SetTimeouts(OsHandle, const SerialTimeouts&) override { return false; }
  bool Read(OsHandle, uint8_t*, uint32_t*) override { return false; }
  bool Write(OsHandle, uint8_t, uint32_t*) override { return false; }
};

}  // namespace

SerialPorts& CommPorts() {
  static NoPorts ports;
  return ports;
}

}  // namespace morvex::os::win32
