// The maker's USB driver with virtual modules behind it, on the fake platform. Each attached
// module is one interface of the driver's class; its path and the two pipe names below it
// open as handles. A pipe write hands the bytes to the module as one block, a pipe read takes
// the block the module has pending. Vendor requests are recorded and, unless told to fail,
// complete at once. Every failed attempt costs fake-clock time, so retry windows end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "virtual_module.h"

namespace morvex::test {

class VirtualUsbDriver final : public os::UsbDriver {
 public:
  // Installs itself as the platform's driver. Must not outlive `platform`.
  explicit VirtualUsbDriver(ScopedFakePlatform* platform);

  // Attaches `module` (not owned) as the next interface of the driver's class; its path is
  // `path`, or one made up when empty. Returns the path.
  std::string Attach(sim::VirtualModule* module, const std::string& path = "");

  // Knobs for faults.
  bool requestsTimeOut = false;  // requests fail and their event stays unsignalled
  int failingReads = 0;          // so many coming pipe reads fail
  int failingWrites = 0;         // so many coming pipe writes fail; -1: every one
  int readsBeforeFailing = 0;    // the failures above start after so many good transfers
  int writesBeforeFailing = 0;
  uint32_t msPerFailedWrite = 1;
  bool writePipeOpens = true;  // the pipe names open (per pipe)
  bool readPipeOpens = true;

  struct Request {
    os::OsHandle device;
    uint32_t controlCode;
    std::vector<uint8_t> input;
    uint32_t waitMs;
  };
  enum class Pipe { kWrite, kRead };
  struct PipeCall {
    Pipe pipe;
    uint32_t length;
    bool ok;
  };
  std::vector<Request> requests;
  std::vector<PipeCall> pipeCalls;            // every attempt, in order
  std::vector<std::vector<uint8_t>> written;  // what each successful write carried
  // Handles this driver handed out that are still open.
  int OpenHandles() const;

  bool VendorRequest(os::OsHandle device, uint32_t controlCode, const uint8_t* input,
                     uint8_t* output, uint32_t waitMs) override;
  bool PipeRead(os::OsHandle pipe, uint8_t* buffer, uint32_t length, uint32_t* count) override;
  bool PipeWrite(os::OsHandle pipe, const uint8_t* data, uint32_t length, uint32_t* count) override;

 private:
  enum class Role { kDevice, kWritePipe, kReadPipe };
  struct Opened {
    size_t module;
    Role role;
  };
  os::OsHandle Open(const std::string& path);
  sim::VirtualModule* ModuleOf(os::OsHandle handle, Role role) const;

  ScopedFakePlatform* platform_;
  std::vector<sim::VirtualModule*> modules_;
  std::vector<std::string> paths_;
  std::map<os::OsHandle, Opened> open_;
};

}  // namespace morvex::test
