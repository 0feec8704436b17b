// Whatever block a module behind the USB driver hands back, the receive (1024-byte staging,
// no checksum) and the decoding of Kel_SB and of a 512-byte answer stay inside their buffers
// and report a status the header lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"

namespace {

constexpr char kPath[] = "\\\\?\\fuzz#module0";

void Require(bool condition) {
  if (!condition) std::abort();
}

// A driver whose requests always complete and whose every pipe read delivers the fuzz input,
// cut to the size asked for; writes go nowhere.
class BlockDriver final : public morvex::os::UsbDriver {
 public:
  BlockDriver(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool VendorRequest(morvex::os::OsHandle, uint32_t, const uint8_t*, uint8_t*, uint32_t) override {
    return true;
  }
  bool PipeRead(morvex::os::OsHandle, uint8_t* buffer, uint32_t length, uint32_t* count) override {
    *count = static_cast<uint32_t>(size_ < length ? size_ : length);
    if (*count > 0) std::memcpy(buffer, data_, *count);
    return true;
  }
  bool PipeWrite(morvex::os::OsHandle, const uint8_t*, uint32_t length, uint32_t* count) override {
    *count = length;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

bool IsListedStatus(int status) {
  return status == 0 || status == -2 || status == -3 || (status >= 1 && status <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvex::test::ScopedFakePlatform platform;
  BlockDriver driver(data, size);
  platform.UseUsbDriver(&driver);
  platform.interfaces.Add(morvex::os::kUsbDriverInterfaceClass, {kPath});
  platform.interfaces.AddOpener([&](const std::string&) { return platform.handles.Allocate(); });
  MorvexHandle handle = nullptr;
  Require(KelOpenDeviceEx(&handle, DEVICE_USB, 0, 0, 2, 0) == 0);

  const unsigned char echo[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
  // Exactly the documented room, so AddressSanitizer sees a write past it.
  std::vector<unsigned char> reply(346);
  int replyLength = -1;
  const int status = Kel_SB(handle, 0, echo, sizeof echo, reply.data(), &replyLength, 1);
  Require(IsListedStatus(status));
  Require(replyLength >= 0 && replyLength <= 346);
  Require(status == 0 || replyLength == 0);

  // A 512-byte answer into a 32-byte buffer.
  std::vector<unsigned char> page(32);
  Require(IsListedStatus(KelReadIndexTable(handle, 0xFFFFFFFF, 0, page.data())));
  Require(KelCloseDeviceEx(handle) == 0);
  return 0;
}
