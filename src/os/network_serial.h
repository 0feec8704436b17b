// Serial ports behind a serial server: "tcp://HOST:PORT" (raw bytes, at the speed the server
// is configured for) and "rfc2217://HOST:PORT" (Telnet with the COM-PORT-OPTION, so the line
// settings and purges reach the server's port). Portable: each backend supplies the sockets
// (NetworkConnector) and the name a port number stands for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os/network_port_name.h"
#include "os/platform.h"
#include "os/telnet_codec.h"

namespace morvex::os {

constexpr uint32_t kNetworkWaitForever = 0xFFFFFFFFu;
// How long an open waits for the connection, and then, once connected, for all the server's
// answers together: its agreement to the options, to the first purge and to the settings.
constexpr uint32_t kNetworkConnectMs = 3000;
constexpr uint32_t kConverterAnswerMs = 3000;
// How long data is dropped after a purge request while its answer is awaited; past that the
// answer is no longer awaited, so a server that drops one cannot make the port deaf.
constexpr uint32_t kPurgeAnswerMs = 500;

// One TCP connection to a serial server. Its destructor closes it.
class NetworkConnection {
 public:
  virtual ~NetworkConnection() = default;
  // The handle that stands for the port: an open handle of the system's, never 0 or -1.
  virtual OsHandle Handle() const = 0;
  // Sends what the connection takes of `bytes`, waiting at most `waitMs` while it takes
  // nothing. The bytes sent; 0 when the wait ran out; -1 when the connection is gone.
  virtual int Send(const uint8_t* bytes, size_t length, uint32_t waitMs) = 0;
  // Takes what has arrived, waiting at most `waitMs` (kNetworkWaitForever: no limit) for it.
  // The bytes taken; 0 when the wait ran out; -1 when the far side closed or it failed.
  virtual int Receive(uint8_t* buffer, size_t capacity, uint32_t waitMs) = 0;
};

class NetworkConnector {
 public:
  virtual ~NetworkConnector() = default;
  // Resolves and connects within `timeoutMs`; null when the host is unknown, refuses, or
  // does not answer in time.
  virtual NetworkConnection* Connect(const NetworkPortName& name, uint32_t timeoutMs) = 0;
  // Milliseconds from an arbitrary origin (wrapping), for the deadlines of waits.
  virtual uint32_t NowMs() = 0;
  // The name the user gave port `portNumber` (MORVEX_COM<n>), zero-terminated in `name`;
  // false when none is set or it does not fit.
  virtual bool ConfiguredName(int portNumber, char* name, size_t capacity) = 0;
};

// One open network port; the fields are NetworkSerialPorts' own.
struct NetworkPort {
  static constexpr size_t kBufferSize = 4096;
  static constexpr size_t kAnswerSize = 4;
  struct Answer {
    bool seen = false;
    size_t length = 0;
    uint8_t value[kAnswerSize] = {};
  };

  std::atomic<bool> used{false};
  std::atomic<OsHandle> handle{kInvalidHandle};  // set once the connection is made
  NetworkConnection* connection = nullptr;
  bool telnet = false;
  bool gone = false;            // the connection dropped: every later call fails
  bool comPortRefused = false;  // the server turned the COM-PORT-OPTION down
  bool purgeKnown = false;      // whether the server answers PURGE-DATA is known
  bool purgeAnswered = false;   // it does: data before its answer is stale
  int purgesPending = 0;        // answers still to come; data until then is dropped
  uint32_t purgeSentMs = 0;     // when the last purge request went out
  bool agreed = false;          // binary both ways and the COM-PORT-OPTION, as the open found
  bool opening = false;         // the open's answers are due by openedAtMs + kConverterAnswerMs
  uint32_t openedAtMs = 0;
  // The line behind the server counts as busy for the wire time of what was written, at the
  // rate set (raw TCP: the rate the open asked for, the best estimate of the server's own),
  // from busySinceMs on (the connector's clock), until the module's bytes show it took them.
  uint32_t busySinceMs = 0;
  uint64_t busyUs = 0;
  SerialTimeouts timeouts;
  SerialState state;
  telnet::Decoder decoder;
  telnet::Options options;
  Answer answers[telnet::kPurgeData + 1];
  size_t next = 0;  // data bytes next..end-1 are not handed out yet
  size_t end = 0;
  uint8_t data[kBufferSize];
  uint8_t raw[kBufferSize];
};

// The system's serial ports (`local`), and network ports for the port numbers whose
// configured name is one. Handles of both kinds pass through; network ones are told apart by
// the table of open network ports.
class NetworkSerialPorts final : public SerialPorts {
 public:
  NetworkSerialPorts(SerialPorts& local, NetworkConnector& connector)
      : local_(local), connector_(connector) {}

  OsHandle Open(int portNumber) override;
  bool Purge(OsHandle port, uint32_t flags) override;
  bool ClearError(OsHandle port) override;
  bool GetState(OsHandle port, SerialState* state) override;
  bool SetState(OsHandle port, const SerialState& state) override;
  bool GetTimeouts(OsHandle port, SerialTimeouts* timeouts) override;
  bool SetTimeouts(OsHandle port, const SerialTimeouts& timeouts) override;
  bool Read(OsHandle port, uint8_t* byte, uint32_t* count) override;
  bool Write(OsHandle port, uint8_t byte, uint32_t* count) override;
  bool WriteBytes(OsHandle port, const uint8_t* bytes, uint32_t length, uint32_t* count) override;
  // Passed to a system port; a network port takes what has arrived in one receive anyway.
  void ExpectBytes(OsHandle port, uint32_t count) override;
  // A network port's bytes reach the server at once but its line only in their wire time:
  // waits that long, and what a server may add before its line has them.
  bool Drain(OsHandle port) override;

  // Closes a network port's connection and frees its entry: true. false when `handle` is no
  // network port (the caller closes it as any other handle).
  bool Release(OsHandle handle);

 private:
  static constexpr int kMaxOpenPorts = 16;
  NetworkPort* Find(OsHandle handle);
  void FreeEntry(NetworkPort* port);

  SerialPorts& local_;
  NetworkConnector& connector_;
  NetworkPort ports_[kMaxOpenPorts];
  std::atomic<int> inUse_{0};  // entries taken
};

}  // namespace morvex::os
