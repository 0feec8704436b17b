// ExtractBody on any block a USB link could read: whatever the length field claims, nothing
// is read past the block or written past the 350-byte body buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/packet.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  // Exactly the library's size, so AddressSanitizer sees a write past it.
  std::vector<uint8_t> body(kBodyBufferSize);
  int bodyLength = -1;
  const int blockLength = static_cast<int>(size);
  if (ExtractBody(data, blockLength, body.data(), &bodyLength)) {
    Require(bodyLength <= kBodyBufferSize && 6 + bodyLength <= blockLength);
    const int lengthField = (data[7] << 8) | data[8];  // the block's own claim
    Require(bodyLength == lengthField + 1);
    Require(std::memcmp(body.data(), data + 6, static_cast<size_t>(bodyLength)) == 0);
  } else {
    Require(bodyLength == 0);
  }
  return 0;
}
