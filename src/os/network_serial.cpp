#include "os/network_serial.h"

#include <cstring>

namespace morvex::os {
namespace {

constexpr size_t kNameSize = 512;
constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
// A run of data is escaped in pieces that fit a buffer of twice their size.
constexpr size_t kEscapePiece = 1024;
// Negotiation replies are a few bytes: a connection that takes none of them for this long is
// of no use.
constexpr uint32_t kReplyWaitMs = 1000;
// What an emptying purge takes from the connection at most before it stops.
constexpr int kMostDrainReads = 64;
constexpr size_t kLongestCommand = 6 + 2 * 4;  // IAC SB 44 cmd, a 4-byte value doubled, IAC SE
// What a serial server may take, beyond the wire time, before the last byte written has left
// its line (its own buffering, the network): a firmware download's settle starts after it.
constexpr uint32_t kConverterLatencyMs = 100;
constexpr uint64_t kUsPerSecond = 1000000;
constexpr uint64_t kUsPerMs = 1000;

// Windows: an interval of MAXDWORD with no totals returns at once with what has arrived.
bool ReadsReturnAtOnce(const SerialTimeouts& t) {
  return t.readIntervalMs == kMaxDword && t.readTotalMultiplierMs == 0 &&
         t.readTotalConstantMs == 0;
}

uint8_t ParityCode(Parity parity) {
  switch (parity) {
    case Parity::kOdd:
      return telnet::kParityOdd;
    case Parity::kEven:
      return telnet::kParityEven;
    case Parity::kNone:
      break;
  }
  return telnet::kParityNone;
}

uint8_t StopCode(StopBits stopBits) {
  switch (stopBits) {
    case StopBits::kTwo:
      return telnet::kStopTwo;
    case StopBits::kOneAndHalf:
      return telnet::kStopOneAndHalf;
    case StopBits::kOne:
      break;
  }
  return telnet::kStopOne;
}

// A wait's end on the connector's clock; kNetworkWaitForever stays without limit.
class Deadline {
 public:
  Deadline(NetworkConnector& clock, uint32_t waitMs)
      : clock_(clock), start_(clock.NowMs()), waitMs_(waitMs) {}
  uint32_t LeftMs() const {
    if (waitMs_ == kNetworkWaitForever) return kNetworkWaitForever;
    const uint32_t spent = clock_.NowMs() - start_;
    return spent >= waitMs_ ? 0 : waitMs_ - spent;
  }

 private:
  NetworkConnector& clock_;
  uint32_t start_;
  uint32_t waitMs_;
};

// The wire time of `bytes` characters at the rate and framing set (1.5 stop bits as 2).
uint64_t WireUs(const SerialState& state, uint64_t bytes) {
  if (state.baudRate == 0) return 0;
  const uint64_t bits = 1u + state.dataBits + (state.parity == Parity::kNone ? 0u : 1u) +
                        (state.stopBits == StopBits::kOne ? 1u : 2u);
  return (bytes * bits * kUsPerSecond + state.baudRate - 1) / state.baudRate;
}

// Microseconds of wire time still ahead of the line, with `extraUs` added to what was written.
uint64_t BusyLeftUs(const NetworkPort* port, uint32_t nowMs, uint64_t extraUs) {
  if (port->busyUs == 0) return 0;
  const uint64_t spentUs = static_cast<uint64_t>(nowMs - port->busySinceMs) * kUsPerMs;
  const uint64_t endUs = port->busyUs + extraUs;
  return endUs > spentUs ? endUs - spentUs : 0;
}

// Written bytes cross the line after those still crossing.
void KeepLineBusy(NetworkPort* port, uint32_t nowMs, uint32_t written) {
  if (written == 0) return;
  if (BusyLeftUs(port, nowMs, 0) == 0) {
    port->busySinceMs = nowMs;
    port->busyUs = 0;
  }
  port->busyUs += WireUs(port->state, written);
}

bool Gone(NetworkPort* port) {
  port->gone = true;
  return false;
}

// Sends all of `bytes`, each stall limited to `stallMs`. The bytes sent; a shortfall with the
// port not gone means a stall ran out.
size_t SendAll(NetworkPort* port, const uint8_t* bytes, size_t length, uint32_t stallMs) {
  size_t sent = 0;
  while (sent < length && !port->gone) {
    const int put = port->connection->Send(bytes + sent, length - sent, stallMs);
    if (put < 0) {
      Gone(port);
      break;
    }
    if (put == 0) break;
    sent += static_cast<size_t>(put);
  }
  return sent;
}

bool SendCommand(NetworkPort* port, const uint8_t* bytes, size_t length) {
  return SendAll(port, bytes, length, kReplyWaitMs) == length;
}

void TakeAnswer(NetworkPort* port, const telnet::Command& command) {
  // COM-PORT-OPTION, then the server's answer code, then its value.
  if (command.length < 2 || command.bytes[0] != telnet::kOptionComPort) return;
  if (command.bytes[1] < telnet::kServerAnswer) return;
  const unsigned code = command.bytes[1] - telnet::kServerAnswer;
  if (code >= sizeof port->answers / sizeof port->answers[0]) return;
  NetworkPort::Answer& answer = port->answers[code];
  answer.seen = true;
  answer.length = command.length - 2;
  if (answer.length > NetworkPort::kAnswerSize) answer.length = NetworkPort::kAnswerSize;
  std::memcpy(answer.value, command.bytes + 2, answer.length);
  // Data that came before the purge's answer may have left the server before the purge.
  if (code == telnet::kPurgeData && port->purgesPending > 0) {
    --port->purgesPending;
    port->next = port->end = 0;
  }
}

// A purge answer that has not come within kPurgeAnswerMs is no longer awaited, nor is any
// later one: the data held back meanwhile is handed out.
void ReleaseUnanswered(NetworkPort* port, uint32_t nowMs) {
  if (port->purgesPending == 0 || nowMs - port->purgeSentMs < kPurgeAnswerMs) return;
  port->purgesPending = 0;
  port->purgeAnswered = false;
}

// Data bytes that may be handed out: none while a purge's answer is awaited.
size_t Available(const NetworkPort* port) {
  return port->purgesPending > 0 ? 0 : port->end - port->next;
}

void TakeNegotiation(NetworkPort* port, const telnet::Command& command) {
  uint8_t reply[3];
  const size_t length =
      telnet::AnswerNegotiation(&port->options, command.verb, command.option, reply);
  if (port->options.local[telnet::kOptionComPort] == telnet::OptionState::kNo) {
    port->comPortRefused = true;
  }
  if (length > 0) SendCommand(port, reply, length);
  // Binary mode or the COM-PORT-OPTION withdrawn once agreed: the line no longer carries the
  // bytes as they are, so the port is of no further use.
  if (port->agreed && !telnet::Agreed(port->options)) Gone(port);
}

// Appends the data of `length` received bytes to the read-ahead, acting on the Telnet
// commands among them; data is held back while a purge's answer is awaited (and dropped when
// it comes).
void TakeReceived(NetworkPort* port, size_t length) {
  if (!port->telnet) {
    std::memcpy(port->data + port->end, port->raw, length);
    port->end += length;
    port->busyUs = 0;
    return;
  }
  size_t used = 0;
  while (used < length) {
    size_t dataLength = 0;
    telnet::Command command;
    uint8_t* out = port->data + port->end;
    used += telnet::DecodeStep(&port->decoder, port->raw + used, length - used, out, &dataLength,
                               &command);
    port->end += dataLength;
    // The module sent: it has taken what was written before (it answers whole frames only).
    if (dataLength > 0) port->busyUs = 0;
    if (command.kind == telnet::Command::kNegotiation) TakeNegotiation(port, command);
    if (command.kind == telnet::Command::kSubnegotiation) TakeAnswer(port, command);
  }
}

// Takes one arrival from the connection, waiting at most `waitMs`. -1 gone, 0 nothing came,
// 1 bytes came (data or commands).
int Pump(NetworkPort* port, NetworkConnector& clock, uint32_t waitMs) {
  if (port->gone) return -1;
  if (port->next == port->end) port->next = port->end = 0;
  // Decoded data is never longer than what arrived, so this much always fits.
  const size_t room = sizeof port->data - port->end;
  if (room == 0) return 1;
  const int got = port->connection->Receive(port->raw, room, waitMs);
  if (got < 0) {
    Gone(port);
    return -1;
  }
  if (got > 0) TakeReceived(port, static_cast<size_t>(got));
  ReleaseUnanswered(port, clock.NowMs());
  return got > 0 ? 1 : 0;
}

// Pumps until `done` holds, the port is gone or the time is up. Whether `done` held.
template <typename Done>
bool PumpUntil(NetworkPort* port, NetworkConnector& clock, uint32_t waitMs, Done done) {
  const Deadline deadline(clock, waitMs);
  while (!done()) {
    const uint32_t left = deadline.LeftMs();
    if (left == 0 || Pump(port, clock, left) < 0) return done();
  }
  return true;
}

// How long the server's next answer may take: during the open, what is left of the one wait
// that all its answers share.
uint32_t AnswerWaitMs(const NetworkPort* port, NetworkConnector& clock) {
  if (!port->opening) return kConverterAnswerMs;
  const uint32_t spent = clock.NowMs() - port->openedAtMs;
  return spent >= kConverterAnswerMs ? 0 : kConverterAnswerMs - spent;
}

bool Decided(telnet::OptionState state) {
  return state != telnet::OptionState::kWantYes;
}

// Waits for the server's answers to the options asked for on connecting: binary both ways
// (else the data is not passed as it is: a CR would be followed by NUL, or lose one) and the
// COM-PORT-OPTION. Nothing else is sent before they are agreed. false when one is refused or
// the server does not answer in time.
bool AwaitAgreement(NetworkPort* port, NetworkConnector& clock) {
  const telnet::Options& o = port->options;
  PumpUntil(port, clock, AnswerWaitMs(port, clock), [&o] {
    return Decided(o.local[telnet::kOptionBinary]) && Decided(o.remote[telnet::kOptionBinary]) &&
           Decided(o.local[telnet::kOptionComPort]);
  });
  return !port->gone && telnet::Agreed(o);
}

bool AnswerIs(const NetworkPort::Answer& answer, const uint8_t* value, size_t length) {
  return answer.seen && answer.length == length && std::memcmp(answer.value, value, length) == 0;
}

// Sends the four settings and checks that the server answers each with the value asked for.
bool SetRemoteLine(NetworkPort* port, NetworkConnector& clock, const SerialState& state) {
  const uint8_t baud[4] = {
      static_cast<uint8_t>(state.baudRate >> 24), static_cast<uint8_t>(state.baudRate >> 16),
      static_cast<uint8_t>(state.baudRate >> 8), static_cast<uint8_t>(state.baudRate)};
  const uint8_t size[1] = {state.dataBits};
  const uint8_t parity[1] = {ParityCode(state.parity)};
  const uint8_t stop[1] = {StopCode(state.stopBits)};
  struct Setting {
    uint8_t command;
    const uint8_t* value;
    size_t length;
  };
  const Setting settings[] = {{telnet::kSetBaudRate, baud, sizeof baud},
                              {telnet::kSetDataSize, size, sizeof size},
                              {telnet::kSetParity, parity, sizeof parity},
                              {telnet::kSetStopSize, stop, sizeof stop}};
  for (const Setting& s : settings) {
    port->answers[s.command] = NetworkPort::Answer{};
    uint8_t bytes[kLongestCommand];
    const size_t length = telnet::BuildComPortCommand(s.command, s.value, s.length, bytes);
    if (!SendCommand(port, bytes, length)) return false;
  }
  const bool answered = PumpUntil(port, clock, AnswerWaitMs(port, clock), [port, &settings] {
    if (port->comPortRefused) return true;
    for (const Setting& s : settings) {
      if (!port->answers[s.command].seen) return false;
    }
    return true;
  });
  if (!answered || port->comPortRefused) return false;
  for (const Setting& s : settings) {
    if (!AnswerIs(port->answers[s.command], s.value, s.length)) return false;
  }
  return true;
}

// Drops what has arrived and what the connection holds already; with RFC 2217 the server
// drops what it holds of the line too. Once the server is known to answer, data up to its
// answer is stale (it may have left the server before the purge); the first purge finds out,
// waiting for the answer at most kConverterAnswerMs.
bool PurgeReceived(NetworkPort* port, NetworkConnector& clock) {
  for (int i = 0; i < kMostDrainReads; ++i) {
    port->next = port->end = 0;
    if (Pump(port, clock, 0) <= 0) break;
  }
  port->next = port->end = 0;
  if (port->gone) return false;
  if (!port->telnet) return true;
  const uint8_t what[1] = {telnet::kPurgeReceive};
  uint8_t bytes[kLongestCommand];
  const size_t length = telnet::BuildComPortCommand(telnet::kPurgeData, what, 1, bytes);
  if (!SendCommand(port, bytes, length)) return false;
  port->purgeSentMs = clock.NowMs();
  if (port->purgeAnswered) {
    ++port->purgesPending;
    return true;
  }
  if (port->purgeKnown) return true;
  port->purgeKnown = true;
  port->purgesPending = 1;
  port->purgeAnswered = PumpUntil(port, clock, AnswerWaitMs(port, clock),
                                  [port] { return port->purgesPending == 0; });
  port->purgesPending = 0;
  port->next = port->end = 0;
  return !port->gone;
}

// Waits until the line has had the wire time of what was written, and `extraMs` more, while
// taking what arrives (which ends the wait: the module has the bytes). false when gone.
bool WaitLineIdle(NetworkPort* port, NetworkConnector& clock, uint32_t extraMs) {
  const uint64_t leftUs = BusyLeftUs(port, clock.NowMs(), extraMs * kUsPerMs);
  if (leftUs == 0) return !port->gone;
  const Deadline deadline(clock, static_cast<uint32_t>((leftUs + kUsPerMs - 1) / kUsPerMs));
  for (uint32_t left = deadline.LeftMs(); left > 0 && port->busyUs != 0; left = deadline.LeftMs()) {
    if (port->end == sizeof port->data && port->next == 0) {
      Current().clock->SleepMs(left);  // no room to take more: the wait is a plain one
      continue;
    }
    if (Pump(port, clock, left) < 0) return false;
  }
  return !port->gone;
}

// Waits for data until the port's read time-out (from the moment of the call) runs out.
bool Fill(NetworkPort* port, NetworkConnector& clock) {
  const SerialTimeouts& t = port->timeouts;
  uint32_t waitMs = kNetworkWaitForever;
  if (ReadsReturnAtOnce(t)) {
    waitMs = 0;
  } else {
    const uint64_t total = static_cast<uint64_t>(t.readTotalMultiplierMs) + t.readTotalConstantMs;
    if (total != 0) {
      waitMs =
          total >= kNetworkWaitForever ? kNetworkWaitForever - 1 : static_cast<uint32_t>(total);
    }
  }
  const Deadline deadline(clock, waitMs);
  for (;;) {
    const int got = Pump(port, clock, deadline.LeftMs());
    if (got < 0) return false;
    if (Available(port) > 0) return true;
    if (got == 0 || deadline.LeftMs() == 0) return true;
  }
}

// How many of `length` data bytes went out whole when `sentEncoded` of their escaped form did.
// *split tells of an FF sent without its double, which would wreck the stream.
uint32_t DataBytesSent(const uint8_t* data, uint32_t length, size_t sentEncoded, bool* split) {
  size_t encoded = 0;
  uint32_t whole = 0;
  *split = false;
  for (; whole < length; ++whole) {
    const size_t size = data[whole] == telnet::kIac ? 2 : 1;
    if (encoded + size > sentEncoded) {
      *split = encoded < sentEncoded;
      break;
    }
    encoded += size;
  }
  return whole;
}

uint32_t WriteStallMs(const SerialTimeouts& t) {
  const uint64_t total = static_cast<uint64_t>(t.writeTotalMultiplierMs) + t.writeTotalConstantMs;
  if (total == 0) return kNetworkWaitForever;
  return total >= kNetworkWaitForever ? kNetworkWaitForever - 1 : static_cast<uint32_t>(total);
}

// Sends `length` data bytes (escaped for Telnet); *count the data bytes that went out whole.
bool SendData(NetworkPort* port, const uint8_t* bytes, uint32_t length, uint32_t* count) {
  const uint32_t stallMs = WriteStallMs(port->timeouts);
  while (*count < length) {
    uint32_t piece = length - *count;
    if (piece > kEscapePiece) piece = kEscapePiece;
    const uint8_t* data = bytes + *count;
    uint8_t escaped[2 * kEscapePiece];
    size_t encoded = piece;
    const uint8_t* out = data;
    if (port->telnet) {
      encoded = telnet::EscapeData(data, piece, escaped);
      out = escaped;
    }
    const size_t sent = SendAll(port, out, encoded, stallMs);
    if (sent == encoded) {
      *count += piece;
      continue;
    }
    bool split = false;
    *count += port->telnet ? DataBytesSent(data, piece, sent, &split) : static_cast<uint32_t>(sent);
    if (split) Gone(port);
    return !port->gone;
  }
  return true;
}

}  // namespace

NetworkPort* NetworkSerialPorts::Find(OsHandle handle) {
  // Every call on a system port asks first: with no network port open, that costs nothing.
  if (!IsOpen(handle) || inUse_.load() == 0) return nullptr;
  for (NetworkPort& port : ports_) {
    if (port.handle.load() == handle) return &port;
  }
  return nullptr;
}

void NetworkSerialPorts::FreeEntry(NetworkPort* port) {
  port->used.store(false);
  --inUse_;
}

OsHandle NetworkSerialPorts::Open(int portNumber) {
  char name[kNameSize];
  if (!connector_.ConfiguredName(portNumber, name, sizeof name) || !HasNetworkScheme(name)) {
    return local_.Open(portNumber);
  }
  NetworkPortName parsed;
  if (!ParseNetworkPortName(name, &parsed)) return kInvalidHandle;
  NetworkPort* port = nullptr;
  for (NetworkPort& candidate : ports_) {
    bool expected = false;
    if (candidate.used.compare_exchange_strong(expected, true)) {
      ++inUse_;
      port = &candidate;
      break;
    }
  }
  if (port == nullptr) return kInvalidHandle;
  NetworkConnection* connection = connector_.Connect(parsed, kNetworkConnectMs);
  if (connection == nullptr) {
    FreeEntry(port);
    return kInvalidHandle;
  }
  port->connection = connection;
  port->telnet = parsed.kind == NetworkPortKind::kRfc2217;
  port->gone = port->comPortRefused = port->purgeKnown = port->purgeAnswered = false;
  port->purgesPending = 0;
  port->purgeSentMs = 0;
  port->agreed = false;
  port->opening = true;
  port->openedAtMs = connector_.NowMs();
  port->busySinceMs = 0;
  port->busyUs = 0;
  port->timeouts = SerialTimeouts{};
  port->state = SerialState{};
  port->decoder = telnet::Decoder{};
  port->options = telnet::Options{};
  for (NetworkPort::Answer& answer : port->answers)
    answer = NetworkPort::Answer{};
  port->next = port->end = 0;
  if (port->telnet) {
    uint8_t requests[16];
    const size_t length = telnet::StartNegotiation(&port->options, requests);
    port->agreed = SendCommand(port, requests, length) && AwaitAgreement(port, connector_);
    if (!port->agreed) {
      delete connection;
      port->connection = nullptr;
      FreeEntry(port);
      return kInvalidHandle;
    }
  }
  port->handle.store(connection->Handle());
  return connection->Handle();
}

bool NetworkSerialPorts::Release(OsHandle handle) {
  NetworkPort* port = Find(handle);
  if (port == nullptr) return false;
  port->handle.store(kInvalidHandle);
  delete port->connection;
  port->connection = nullptr;
  port->next = port->end = 0;
  FreeEntry(port);
  return true;
}

bool NetworkSerialPorts::Purge(OsHandle handle, uint32_t flags) {
  NetworkPort* port = Find(handle);
  if (port == nullptr) return local_.Purge(handle, flags);
  // What was written is on its way to the server and is not taken back: a completed write
  // must not be lost to the next purge, as on a local line. Like a local line, the purge
  // lets it cross first, so that writes keep to the line's pace.
  if ((flags & kPurgeTxClear) != 0 && !WaitLineIdle(port, connector_, 0)) return false;
  if ((flags & kPurgeRxClear) == 0) return !port->gone;
  return PurgeReceived(port, connector_);
}

bool NetworkSerialPorts::ClearError(OsHandle handle) {
  const NetworkPort* port = Find(handle);
  if (port == nullptr) return local_.ClearError(handle);
  return !port->gone;
}

bool NetworkSerialPorts::GetState(OsHandle handle, SerialState* state) {
  const NetworkPort* port = Find(handle);
  if (port == nullptr) return local_.GetState(handle, state);
  *state = port->state;
  return !port->gone;
}

// Raw TCP has no way to set the server's line: it runs at the speed the server has.
bool NetworkSerialPorts::SetState(OsHandle handle, const SerialState& state) {
  NetworkPort* port = Find(handle);
  if (port == nullptr) return local_.SetState(handle, state);
  if (port->gone) return false;
  if (port->telnet && !SetRemoteLine(port, connector_, state)) return false;
  port->opening = false;  // the open's settings are in: later answers each get the full wait
  port->state = state;
  return true;
}

bool NetworkSerialPorts::GetTimeouts(OsHandle handle, SerialTimeouts* timeouts) {
  const NetworkPort* port = Find(handle);
  if (port == nullptr) return local_.GetTimeouts(handle, timeouts);
  *timeouts = port->timeouts;
  return true;
}

bool NetworkSerialPorts::SetTimeouts(OsHandle handle, const SerialTimeouts& timeouts) {
  NetworkPort* port = Find(handle);
  if (port == nullptr) return local_.SetTimeouts(handle, timeouts);
  port->timeouts = timeouts;
  return true;
}

bool NetworkSerialPorts::Read(OsHandle handle, uint8_t* byte, uint32_t* count) {
  NetworkPort* port = Find(handle);
  if (port == nullptr) return local_.Read(handle, byte, count);
  *count = 0;
  if (port->gone) return false;
  ReleaseUnanswered(port, connector_.NowMs());
  if (Available(port) == 0 && !Fill(port, connector_)) return false;
  if (Available(port) > 0) {
    *byte = port->data[port->next++];
    *count = 1;
  }
  return true;
}

bool NetworkSerialPorts::Write(OsHandle handle, uint8_t byte, uint32_t* count) {
  if (Find(handle) == nullptr) return local_.Write(handle, byte, count);
  return WriteBytes(handle, &byte, 1, count);
}

void NetworkSerialPorts::ExpectBytes(OsHandle handle, uint32_t count) {
  if (Find(handle) == nullptr) local_.ExpectBytes(handle, count);
}

bool NetworkSerialPorts::Drain(OsHandle handle) {
  NetworkPort* port = Find(handle);
  if (port == nullptr) return local_.Drain(handle);
  return WaitLineIdle(port, connector_, kConverterLatencyMs);
}

bool NetworkSerialPorts::WriteBytes(OsHandle handle, const uint8_t* bytes, uint32_t length,
                                    uint32_t* count) {
  NetworkPort* port = Find(handle);
  if (port == nullptr) return local_.WriteBytes(handle, bytes, length, count);
  *count = 0;
  if (port->gone) return false;
  const bool ok = SendData(port, bytes, length, count);
  KeepLineBusy(port, connector_.NowMs(), *count);
  return ok;
}

}  // namespace morvex::os
