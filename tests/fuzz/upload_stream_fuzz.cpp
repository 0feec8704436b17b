// Whatever a module sends after a template, page or image upload command, the upload loops
// store nothing past the buffer the contract gives the caller, report a status the header
// lists, and write a length only within what was stored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "stream_peer.h"

namespace {

constexpr int kTemplateRoom = 2048;
constexpr int kPageRoom = 512;
// A small image byte size, so that inputs of a few kilobytes overrun it.
constexpr int kImageRoom = 1000;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool ListedStatus(int status) {
  return (status >= -3 && status <= 0) || (status >= 1 && status <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvex::test::ScopedFakePlatform platform;
  // The line hangs up once the input runs out, so no receive waits out its time limit.
  morvex::test::StreamPeer module(data, size, &platform.serial);
  platform.serial.Attach(1, &module);
  MorvexHandle handle = nullptr;
  Require(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0) == 0);

  // Each buffer exactly as large as documented, so AddressSanitizer sees a write past it.
  std::vector<unsigned char> templ(kTemplateRoom);
  int length = -1;
  int status = KelUpChar(handle, 0xFFFFFFFF, 1, templ.data(), &length);
  Require(ListedStatus(status));
  Require(length == -1 || (length >= 0 && length <= kTemplateRoom));

  std::vector<unsigned char> page(kPageRoom);
  Require(ListedStatus(KelReadInfPage(handle, 0xFFFFFFFF, page.data())));

  KelSetImgSize(25, 40, kImageRoom);
  std::vector<unsigned char> image(kImageRoom);
  length = -1;
  status = KelUpImage(handle, 0xFFFFFFFF, image.data(), &length);
  Require(ListedStatus(status));
  Require(length == -1 || (length >= 0 && length <= kImageRoom));
  Require(KelCloseDeviceEx(handle) == 0);
  return 0;
}
