// Any bytes from a serial server, cut into any arrivals, through an RFC 2217 network port:
// the open's settings, purges and reads. Input: arrivals, each a length byte and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "os/network_serial.h"

namespace {

using morvex::os::NetworkConnection;
using morvex::os::NetworkConnector;
using morvex::os::NetworkPortName;
using morvex::os::OsHandle;

constexpr OsHandle kSocket = 77;

struct Input {
  const uint8_t* data;
  size_t size;
  uint32_t now = 0;
};

class FuzzConnection final : public NetworkConnection {
 public:
  explicit FuzzConnection(Input* input) : input_(input) {}
  OsHandle Handle() const override { return kSocket; }
  int Send(const uint8_t*, size_t length, uint32_t) override { return static_cast<int>(length); }
  int Receive(uint8_t* buffer, size_t capacity, uint32_t waitMs) override {
    if (input_->size == 0) {
      input_->now += waitMs == morvex::os::kNetworkWaitForever ? 1000 : waitMs + 1;
      return waitMs == morvex::os::kNetworkWaitForever ? -1 : 0;
    }
    size_t length = input_->data[0];
    ++input_->data;
    --input_->size;
    if (length > input_->size) length = input_->size;
    if (length > capacity) length = capacity;
    std::memcpy(buffer, input_->data, length);
    input_->data += length;
    input_->size -= length;
    return length == 0 ? (input_->size == 0 ? -1 : 0) : static_cast<int>(length);
  }

 private:
  Input* input_;
};

class FuzzConnector final : public NetworkConnector {
 public:
  explicit FuzzConnector(Input* input) : input_(input) {}
  NetworkConnection* Connect(const NetworkPortName&, uint32_t) override {
    return new FuzzConnection(input_);
  }
  uint32_t NowMs() override { return input_->now; }
  bool ConfiguredName(int, char* name, size_t capacity) override {
    std::strncpy(name, "rfc2217://server:2217", capacity);
    return true;
  }

 private:
  Input* input_;
};

// The system's ports are never reached: every name here is a network one.
class NoPorts final : public morvex::os::SerialPorts {
 public:
  OsHandle Open(int) override { return morvex::os::kInvalidHandle; }
  bool Purge(OsHandle, uint32_t) override { return false; }
  bool ClearError(OsHandle) override { return false; }
  bool GetState(OsHandle, morvex::os::SerialState*) override { return false; }
  bool SetState(OsHandle, const morvex::os::SerialState&) override { return false; }
  bool GetTimeouts(OsHandle, morvex::os::SerialTimeouts*) override { return false; }
  bool SetTimeouts(OsHandle, const morvex::os::SerialTimeouts&) override { return false; }
  bool Read(OsHandle, uint8_t*, uint32_t*) override { return false; }
  bool Write(OsHandle, uint8_t, uint32_t*) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input{data, size};
  NoPorts none;
  FuzzConnector connector(&input);
  morvex::os::NetworkSerialPorts ports(none, connector);
  const OsHandle port = ports.Open(1);
  if (port != kSocket) return 0;
  morvex::os::SerialTimeouts timeouts;
  timeouts.readTotalMultiplierMs = 100;
  timeouts.writeTotalConstantMs = 100;
  ports.SetTimeouts(port, timeouts);
  ports.Purge(port, morvex::os::kPurgeRxClear);
  ports.SetState(port, morvex::os::SerialState{57600, 8, morvex::os::Parity::kNone,
                                               morvex::os::StopBits::kTwo});
  const uint8_t frame[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x53, 0x00, 0x57};
  uint32_t count = 0;
  ports.WriteBytes(port, frame, sizeof frame, &count);
  for (int i = 0; i < 100000 && ports.ClearError(port); ++i) {
    uint8_t byte = 0;
    if (!ports.Read(port, &byte, &count) || (count == 0 && input.size == 0)) break;
    if (i % 97 == 0) ports.Purge(port, morvex::os::kPurgeRxClear);
  }
  ports.Release(port);
  return 0;
}
