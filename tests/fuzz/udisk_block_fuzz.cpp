// Whatever a mass-storage module answers to the vendor read, and whatever count of bytes its
// request reports, the receive (1024-byte staging, no checksum), the decoding of Kel_SB and
// of a 512-byte answer, and the template and image uploads stay inside their buffers and
// report a status the header lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"

namespace {

constexpr uint8_t kProbe = 0x87;
constexpr uint8_t kRead = 0x85;
constexpr unsigned kAnyModule = 0xFFFFFFFF;
constexpr int kImageBytes = 256 * 288;
constexpr int kLinkFailed = 1;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Drive E: is a module. Its probe answers as a module should; every read delivers the fuzz
// input after its first two bytes, which give the count the request reports (possibly more
// than was asked, or than was delivered); writes go nowhere.
class FuzzDisk final : public morvex::os::MassStorage {
 public:
  FuzzDisk(morvex::test::FakeHandles* handles, const uint8_t* data, size_t size)
      : handles_(handles), data_(data), size_(size) {}
  uint32_t DriveTypeOf(char letter) override {
    return letter == 'E' ? morvex::os::kDriveRemovable : morvex::os::kDriveNoRootDir;
  }
  morvex::os::OsHandle OpenDrive(char letter) override {
    return letter == 'E' ? handles_->Allocate() : morvex::os::kInvalidHandle;
  }
  bool PassThrough(morvex::os::OsHandle, const uint8_t* cdb, morvex::os::ScsiDirection,
                   uint8_t* buffer, uint32_t length, uint32_t, uint32_t* transferred) override {
    *transferred = length;
    if (cdb[0] == kProbe) {
      buffer[0] = 0x55;
      buffer[1] = 0x33;
      return true;
    }
    if (cdb[0] != kRead) return true;
    const size_t header = size_ < 2 ? size_ : 2;
    const size_t available = size_ - header;
    const size_t delivered = available < length ? available : length;
    if (delivered > 0) std::memcpy(buffer, data_ + header, delivered);
    *transferred = header == 2 ? (static_cast<uint32_t>(data_[0]) << 8 | data_[1]) * 37u
                               : static_cast<uint32_t>(delivered);
    return true;
  }

 private:
  morvex::test::FakeHandles* handles_;
  const uint8_t* data_;
  size_t size_;
};

bool IsListedStatus(int status) {
  return status == 0 || status == -2 || status == -3 || (status >= 1 && status <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvex::test::ScopedFakePlatform platform;
  FuzzDisk disk(&platform.handles, data, size);
  platform.UseMassStorage(&disk);
  MorvexHandle handle = nullptr;
  Require(KelOpenDeviceEx(&handle, DEVICE_UDISK, 0, 0, 2, 0) == 0);

  const unsigned char echo[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
  // Every buffer exactly the documented room, so AddressSanitizer sees a write past it.
  std::vector<unsigned char> reply(346);
  int replyLength = -1;
  const int status = Kel_SB(handle, 0, echo, sizeof echo, reply.data(), &replyLength, 1);
  Require(IsListedStatus(status));
  Require(replyLength >= 0 && replyLength <= 346);

  std::vector<unsigned char> page(32);
  Require(IsListedStatus(KelReadIndexTable(handle, kAnyModule, 0, page.data())));

  std::vector<unsigned char> templ(512);
  int templLength = -1;
  const int up = KelUpChar(handle, kAnyModule, 1, templ.data(), &templLength);
  Require(up == 0 || up == kLinkFailed);
  Require(templLength >= 0 && templLength <= 512);

  std::vector<unsigned char> image(kImageBytes);
  int imageLength = -1;
  const int imageStatus = KelUpImage(handle, kAnyModule, image.data(), &imageLength);
  Require(imageStatus == 0 || imageStatus == kLinkFailed);
  Require(KelCloseDeviceEx(handle) == 0);
  return 0;
}
