/*
 * Runs serial ports and handle closing on a simulated clock, and swaps the whole set of fakes in
 * and out of os::Current(). Open creates a Port record under a new handle, later calls find it
 * through PortOf, and bytes pass to and from the attached SerialPeer with the clock's time.
 * FakeHandles::Close marks the port closed and then tells the device fakes. Closed records stay in
 * ports_, so what was written can still be inspected.
 */
#include "fake_platform.h"

#include <algorithm>

#include "fault_injection.h"

namespace morvex::test {

void FakeHandles::Close(os::OsHandle handle) {
  closed.push_back(handle);
  serial_->Closed(handle);
  for (const auto& listener : listeners_)
    listener(handle);
}

void FakeSerialPorts::Attach(int portNumber, SerialPeer* peer) {
  peers_[portNumber] = peer;
}

os::OsHandle FakeSerialPorts::Open(int portNumber) {
  opened.push_back(portNumber);
  auto peer = peers_.find(portNumber);
  if (peer == peers_.end() || failAll_ || InjectedFailure("serial.Open")) return os::kInvalidHandle;
  // A port number has at most one open handle; it opens again once FakeHandles::Close has cleared
  // the flag.
  for (const auto& entry : ports_) {
    if (entry.second.number == portNumber && entry.second.open) return os::kInvalidHandle;
  }
  const os::OsHandle handle = next_++;
  // A reopened port gets a new record with default state and empty logs; nothing carries over from
  // the earlier handle.
  Port& port = ports_[handle];
  port.number = portNumber;
  port.peer = peer->second;
  port.open = true;
  return handle;
}

void FakeSerialPorts::Closed(os::OsHandle handle) {
  auto port = ports_.find(handle);
  if (port != ports_.end()) port->second.open = false;
}

FakeSerialPorts::Port* FakeSerialPorts::PortOf(os::OsHandle handle) {
  auto port = ports_.find(handle);
  return port == ports_.end() || !port->second.open ? nullptr : &port->second;
}

int FakeSerialPorts::OpenPorts() const {
  return static_cast<int>(std::count_if(ports_.begin(), ports_.end(),
                                        [](const auto& entry) { return entry.second.open; }));
}

FakeSerialPorts::Port* FakeSerialPorts::PortNumbered(int portNumber) {
  Port* found = nullptr;
  for (auto& entry : ports_) {
    // The map is ordered by handle and handles only rise, so the last match is the latest opening,
    // closed or not.
    if (entry.second.number == portNumber) found = &entry.second;
  }
  return found;
}

bool FakeSerialPorts::Purge(os::OsHandle handle, uint32_t flags) {
  Port* port = PortOf(handle);
  if (port == nullptr || failAll_ || InjectedFailure("serial.Purge")) return false;
  port->purges.push_back(flags);
  // A purge without this flag is recorded but does not reach the peer, whose pending bytes stay.
  if ((flags & os::kPurgeRxClear) != 0 && port->peer != nullptr) {
    port->peer->OnPurge(clock_->now());
  }
  return true;
}

bool FakeSerialPorts::Drain(os::OsHandle handle) {
  Port* port = PortOf(handle);
  if (port == nullptr || failAll_ || InjectedFailure("serial.Drain")) return false;
  port->drains.push_back({port->written.size(), clock_->sleeps().size()});
  return true;
}

bool FakeSerialPorts::ClearError(os::OsHandle handle) {
  Port* port = PortOf(handle);
  if (port == nullptr || failAll_ || InjectedFailure("serial.ClearError")) return false;
  ++port->errorClears;
  return true;
}

bool FakeSerialPorts::GetState(os::OsHandle handle, os::SerialState* state) {
  Port* port = PortOf(handle);
  if (port == nullptr || failAll_ || InjectedFailure("serial.GetState")) return false;
  *state = port->state;
  return true;
}

bool FakeSerialPorts::SetState(os::OsHandle handle, const os::SerialState& state) {
  Port* port = PortOf(handle);
  if (port == nullptr || failAll_ || InjectedFailure("serial.SetState")) return false;
  port->state = state;
  return true;
}

bool FakeSerialPorts::GetTimeouts(os::OsHandle handle, os::SerialTimeouts* timeouts) {
  Port* port = PortOf(handle);
  if (port == nullptr || failAll_ || InjectedFailure("serial.GetTimeouts")) return false;
  *timeouts = port->timeouts;
  return true;
}

bool FakeSerialPorts::SetTimeouts(os::OsHandle handle, const os::SerialTimeouts& timeouts) {
  Port* port = PortOf(handle);
  if (port == nullptr || failAll_ || InjectedFailure("serial.SetTimeouts")) return false;
  port->timeouts = timeouts;
  return true;
}

bool FakeSerialPorts::Read(os::OsHandle handle, uint8_t* byte, uint32_t* count) {
  *count = 0;
  Port* port = PortOf(handle);
  if (port == nullptr || failAll_ || InjectedFailure("serial.Read")) return false;
  ++port->reads;
  uint32_t due = UINT32_MAX;
  if (port->peer != nullptr && port->peer->TakeByte(clock_->now(), byte, &due)) {
    *count = 1;
    return true;
  }
  // A port whose time-outs were never set would block for ever; let a fake one tick anyway.
  const uint32_t timeout = std::max<uint32_t>(
      1, port->timeouts.readTotalMultiplierMs + port->timeouts.readTotalConstantMs);
  // At time 1000 with a time-out of 50, a byte due at 1030 moves the clock to 1030 and is taken.
  // One due at 1100 leaves the clock at 1050, and the read succeeds with a count of 0.
  if (due != UINT32_MAX && due - clock_->now() <= timeout) {
    clock_->Set(due);
    if (port->peer->TakeByte(clock_->now(), byte, &due)) *count = 1;
    return true;
  }
  clock_->Advance(timeout);
  return true;
}

bool FakeSerialPorts::Write(os::OsHandle handle, uint8_t byte, uint32_t* count) {
  *count = 0;
  Port* port = PortOf(handle);
  if (port == nullptr || failAll_ || InjectedFailure("serial.Write")) return false;
  // The counter is shared by the ports and also advances on the failing write, so index 0 fails
  // the first write and a retry goes through. The default of -1 matches none.
  if (writes_++ == failWriteAt_) return false;
  port->written.push_back(byte);
  if (port->peer != nullptr) port->peer->OnHostByte(byte, clock_->now());
  *count = 1;
  return true;
}

ScopedFakePlatform::ScopedFakePlatform() : previous_(os::Current()) {
  Faults().Disarm();
  os::Current() = os::Platform{&clock,      &language,  &serial,  &handles,  &trace,
                               &interfaces, &usbDriver, &storage, &progress, &display};
}

ScopedFakePlatform::~ScopedFakePlatform() {
  Faults().Disarm();
  // The destructor body runs before the members are destroyed, so os::Current() stops pointing at
  // these fakes while they still exist.
  os::Current() = previous_;
}

}  // namespace morvex::test
