// Whatever bytes a module sends on the serial line, the receive (header hunt, length field,
// checksum) and Kel_SB's decoding stay inside their buffers, end by the time limit, and
// report a status the header lists with a data count that fits the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "stream_peer.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvex::test::ScopedFakePlatform platform;
  morvex::test::StreamPeer module(data, size);
  platform.serial.Attach(1, &module);
  MorvexHandle handle = nullptr;
  Require(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0) == 0);

  const unsigned char echo[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
  // Exactly the documented room, so AddressSanitizer sees a write past it.
  std::vector<unsigned char> reply(346);
  int replyLength = -1;
  const uint32_t start = platform.clock.now();
  const int status = Kel_SB(handle, 0, echo, sizeof echo, reply.data(), &replyLength, 1);
  Require(status == 0 || status == -2 || status == -3 || (status >= 1 && status <= 255));
  Require(replyLength >= 0 && replyLength <= 346);
  Require(status == 0 || replyLength == 0);
  // Two waits of 8000 ms at most (header, then the rest), plus one read's time-out.
  Require(platform.clock.now() - start <= 2 * 8000 + 2 * 100);
  Require(KelCloseDeviceEx(handle) == 0);
  return 0;
}
