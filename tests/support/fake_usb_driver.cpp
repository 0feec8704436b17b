/*
 * Simulates a USB driver whose device and two pipes are opened by path and backed by virtual
 * modules. Attach stores a module and its path at the same index and lists the path as an
 * interface; Open turns a path into a handle holding that index and a role. Requests and transfers
 * check the handle through ModuleOf, so it works only in the role it was opened for. Counters and
 * flags make chosen calls fail.
 */
#include "fake_usb_driver.h"

#include <algorithm>
#include <cstring>

#include "fault_injection.h"

namespace morvex::test {
namespace {

constexpr char kWritePipeSuffix[] = "\\PIPE01";
constexpr char kReadPipeSuffix[] = "\\PIPE00";

// On success *head receives the text before the suffix; on a mismatch it is left alone.
bool EndsWith(const std::string& text, const std::string& suffix, std::string* head) {
  if (text.size() < suffix.size() ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  *head = text.substr(0, text.size() - suffix.size());
  return true;
}

}  // namespace

VirtualUsbDriver::VirtualUsbDriver(ScopedFakePlatform* platform) : platform_(platform) {
  platform_->UseUsbDriver(this);
  platform_->interfaces.AddOpener([this](const std::string& path) { return Open(path); });
  platform_->handles.OnClose([this](os::OsHandle handle) { open_.erase(handle); });
}

std::string VirtualUsbDriver::Attach(sim::VirtualModule* module, const std::string& path) {
  const std::string name = path.empty()
                               ? "\\\\?\\virtual#module" + std::to_string(modules_.size()) +
                                     "#{76228c66-9584-42d3-9632-ebad0a230d13}"
                               : path;
  modules_.push_back(module);
  paths_.push_back(name);
  platform_->interfaces.Add(os::kUsbDriverInterfaceClass, {name});
  return name;
}

os::OsHandle VirtualUsbDriver::Open(const std::string& path) {
  for (size_t i = 0; i < paths_.size(); ++i) {
    std::string head;
    Role role;
    // For an attached path P, P itself opens the device, P\PIPE01 the write pipe and P\PIPE00 the
    // read pipe. A pipe whose flag is off matches nothing, so opening it gives an invalid handle.
    if (path == paths_[i]) {
      role = Role::kDevice;
    } else if (EndsWith(path, kWritePipeSuffix, &head) && head == paths_[i] && writePipeOpens) {
      role = Role::kWritePipe;
    } else if (EndsWith(path, kReadPipeSuffix, &head) && head == paths_[i] && readPipeOpens) {
      role = Role::kReadPipe;
    } else {
      continue;
    }
    const os::OsHandle handle = platform_->handles.Allocate();
    open_[handle] = Opened{i, role};
    return handle;
  }
  return os::kInvalidHandle;
}

sim::VirtualModule* VirtualUsbDriver::ModuleOf(os::OsHandle handle, Role role) const {
  const auto found = open_.find(handle);
  if (found == open_.end() || found->second.role != role) return nullptr;
  return modules_[found->second.module];
}

int VirtualUsbDriver::OpenHandles() const {
  return static_cast<int>(open_.size());
}

bool VirtualUsbDriver::VendorRequest(os::OsHandle device, uint32_t controlCode,
                                     const uint8_t* input, uint8_t* output, uint32_t waitMs) {
  // The input is copied at its fixed size before any check, so it must be that long even for a
  // request that fails.
  requests.push_back(
      Request{device, controlCode, {input, input + os::kVendorRequestInputSize}, waitMs});
  std::memset(output, 0, os::kVendorRequestOutputSize);
  if (requestsTimeOut || ModuleOf(device, Role::kDevice) == nullptr ||
      InjectedFailure("usb.VendorRequest")) {
    platform_->clock.Advance(waitMs);  // the whole wait on an event nobody signals
    return false;
  }
  return true;
}

bool VirtualUsbDriver::PipeRead(os::OsHandle pipe, uint8_t* buffer, uint32_t length,
                                uint32_t* count) {
  *count = 0;
  sim::VirtualModule* module = ModuleOf(pipe, Role::kReadPipe);
  bool ok = module != nullptr && !InjectedFailure("usb.PipeRead");
  // The countdown runs first: readsBeforeFailing 2 with failingReads 1 leaves two reads alone,
  // fails the third and lets the fourth through. A read that fails for another reason uses up a
  // count as well.
  if (readsBeforeFailing > 0) {
    --readsBeforeFailing;
  } else if (failingReads > 0) {
    --failingReads;
    ok = false;
  }
  pipeCalls.push_back(PipeCall{Pipe::kRead, length, ok});
  if (!ok) return false;
  const sim::Bytes block = module->OnBlockRead(length);
  std::copy(block.begin(), block.end(), buffer);
  *count = static_cast<uint32_t>(block.size());
  return true;
}

bool VirtualUsbDriver::PipeWrite(os::OsHandle pipe, const uint8_t* data, uint32_t length,
                                 uint32_t* count) {
  *count = 0;
  sim::VirtualModule* module = ModuleOf(pipe, Role::kWritePipe);
  bool ok = module != nullptr && !InjectedFailure("usb.PipeWrite");
  if (writesBeforeFailing > 0) {
    --writesBeforeFailing;
  } else if (failingWrites != 0) {
    // A negative failingWrites is not counted down, so writes keep failing until it is changed; a
    // value of 2 fails two writes.
    if (failingWrites > 0) --failingWrites;
    ok = false;
  }
  pipeCalls.push_back(PipeCall{Pipe::kWrite, length, ok});
  if (!ok) {
    // A failed write costs simulated time, unlike a failed read. It is logged in pipeCalls but not
    // in written.
    platform_->clock.Advance(msPerFailedWrite);
    return false;
  }
  written.emplace_back(data, data + length);
  module->OnBlockWrite(data, length);
  *count = length;
  return true;
}

}  // namespace morvex::test
