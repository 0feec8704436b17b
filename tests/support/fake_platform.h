// A platform for tests: a clock that moves only when told (or when a fake wait elapses),
// recorded handle closes and trace texts, a settable language, and serial ports wired to a
// SerialPeer. Every call that can fail consults the fault injector (fault_injection.h). Install it
// with ScopedFakePlatform; the previous platform comes back after.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_devices.h"
#include "fault_injection.h"
#include "os/platform.h"

namespace morvex::test {

class FakeClock final : public os::Clock {
 public:
  uint32_t TickMs() override { return now_; }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    sleeps_.push_back(ms);
  }
  void Advance(uint32_t ms) { now_ += ms; }
  void Set(uint32_t ms) { now_ = ms; }
  uint32_t now() const { return now_; }
  const std::vector<uint32_t>& sleeps() const { return sleeps_; }

 private:
  uint32_t now_ = 1000;
  std::vector<uint32_t> sleeps_;
};

class FakeLanguage final : public os::Language {
 public:
  uint16_t SystemDefaultLangId() override { return id; }
  uint16_t id = 0x0409;
};

class FakeSerialPorts;

class FakeHandles final : public os::Handles {
 public:
  explicit FakeHandles(FakeSerialPorts* serial) : serial_(serial) {}
  void Close(os::OsHandle handle) override;
  std::vector<os::OsHandle> closed;
  // A fresh handle value for a device fake, distinct from every other fake's.
  os::OsHandle Allocate() { return nextDevice_++; }
  // Device fakes hear of every close here (the serial ports are told directly).
  void OnClose(std::function<void(os::OsHandle)> listener) {
    listeners_.push_back(std::move(listener));
  }

 private:
  FakeSerialPorts* serial_;
  os::OsHandle nextDevice_ = 1000;
  std::vector<std::function<void(os::OsHandle)>> listeners_;
};

class FakeTrace final : public os::TraceOutput {
 public:
  void Show(const char* text, size_t length) override { shown.emplace_back(text, length); }
  std::vector<std::string> shown;
};

// The far end of a fake serial line. The fake port asks it for bytes with the fake clock's
// time, so a peer decides when each byte of its answer arrives.
class SerialPeer {
 public:
  virtual ~SerialPeer() = default;
  // The host wrote one byte at time `nowMs`.
  virtual void OnHostByte(uint8_t byte, uint32_t nowMs) = 0;
  // The host purged its receive buffer at `nowMs`: bytes already due are gone.
  virtual void OnPurge(uint32_t nowMs) = 0;
  // The next byte due at or before `nowMs`, if any. Otherwise false, with *nextDueMs the
  // time the next byte becomes due, or UINT32_MAX when nothing more will come.
  virtual bool TakeByte(uint32_t nowMs, uint8_t* byte, uint32_t* nextDueMs) = 0;
};

// Serial ports on the fake clock. A read with nothing due waits the port's read time-out
// (ReadTotalTimeoutMultiplier + constant) on the fake clock, or until the next byte is due.
class FakeSerialPorts final : public os::SerialPorts {
 public:
  explicit FakeSerialPorts(FakeClock* clock) : clock_(clock) {}

  // Port `portNumber` opens and talks to `peer` (not owned).
  void Attach(int portNumber, SerialPeer* peer);
  // Every call from now on fails (the device went away); reads report 0 bytes.
  void FailAll(bool fail) { failAll_ = fail; }
  // The write of byte number `index` (counting from 0 over the port's life) fails.
  void FailWriteAt(int index) { failWriteAt_ = index; }

  os::OsHandle Open(int portNumber) override;
  bool Purge(os::OsHandle port, uint32_t flags) override;
  bool ClearError(os::OsHandle port) override;
  bool GetState(os::OsHandle port, os::SerialState* state) override;
  bool SetState(os::OsHandle port, const os::SerialState& state) override;
  bool GetTimeouts(os::OsHandle port, os::SerialTimeouts* timeouts) override;
  bool SetTimeouts(os::OsHandle port, const os::SerialTimeouts& timeouts) override;
  bool Read(os::OsHandle port, uint8_t* byte, uint32_t* count) override;
  bool Write(os::OsHandle port, uint8_t byte, uint32_t* count) override;
  // Records the drain; the fake's writes have left at once.
  bool Drain(os::OsHandle port) override;
  // The handle was closed; its port may be opened again.
  void Closed(os::OsHandle handle);

  struct Port {
    int number = 0;
    SerialPeer* peer = nullptr;
    bool open = false;
    os::SerialState state;
    os::SerialTimeouts timeouts;
    std::vector<uint8_t> written;  // every byte the host wrote
    std::vector<uint32_t> purges;  // flags of every purge
    struct DrainCall {
      size_t written;  // bytes written by then
      size_t sleeps;   // clock sleeps made by then
    };
    std::vector<DrainCall> drains;
    int errorClears = 0;
    int reads = 0;
  };
  // The port behind an open handle, or the last one opened as `portNumber`.
  Port* PortOf(os::OsHandle handle);
  Port* PortNumbered(int portNumber);
  // Ports opened and not closed yet.
  int OpenPorts() const;
  std::vector<int> opened;  // port numbers in the order Open was asked for them

 private:
  FakeClock* clock_;
  std::map<os::OsHandle, Port> ports_;
  std::map<int, SerialPeer*> peers_;
  os::OsHandle next_ = 100;
  bool failAll_ = false;
  int failWriteAt_ = -1;
  int writes_ = 0;
};

// The whole fake platform, installed for the lifetime of this object.
class ScopedFakePlatform {
 public:
  ScopedFakePlatform();
  ~ScopedFakePlatform();
  ScopedFakePlatform(const ScopedFakePlatform&) = delete;
  ScopedFakePlatform& operator=(const ScopedFakePlatform&) = delete;

  FakeClock clock;
  FakeLanguage language;
  FakeSerialPorts serial{&clock};
  FakeHandles handles{&serial};
  FakeTrace trace;
  FakeDeviceInterfaces interfaces;
  FakeUsbDriver usbDriver;
  FakeMassStorage storage;
  FakeProgress progress;
  FakeDisplay display;

  // Replace a device fake with a fuller one (not owned; must outlive this object).
  void UseUsbDriver(os::UsbDriver* driver) { os::Current().usb = driver; }
  void UseMassStorage(os::MassStorage* massStorage) { os::Current().storage = massStorage; }

 private:
  os::Platform previous_;
};

}  // namespace morvex::test
