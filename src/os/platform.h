// The platform seam: every operating-system call the library makes goes through one of these
// interfaces. CMake links exactly one backend (src/os/win32 or src/os/posix); tests install a
// fake. Calls come from one thread at a time per handle; implementations take no locks, except
// where a resource is process-wide (the USB driver's one event, see UsbDriver).
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/device_interfaces.h"
#include "os/display.h"
#include "os/mass_storage.h"
#include "os/os_handle.h"
#include "os/progress.h"
#include "os/usb_driver.h"

namespace morvex::os {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds from an arbitrary origin; wraps at 2^32, so callers subtract unsigned.
  virtual uint32_t TickMs() = 0;
  // Blocks the calling thread for about `ms` milliseconds.
  virtual void SleepMs(uint32_t ms) = 0;
};

class Language {
 public:
  virtual ~Language() = default;
  // The system default language identifier (0x0804 Chinese PRC, 0x0409 English US, ...).
  virtual uint16_t SystemDefaultLangId() = 0;
};

// Flags of SerialPorts::Purge.
enum PurgeFlag : uint32_t {
  kPurgeTxAbort = 0x1,
  kPurgeRxAbort = 0x2,
  kPurgeTxClear = 0x4,
  kPurgeRxClear = 0x8,
};

enum class Parity : uint8_t { kNone, kOdd, kEven };
enum class StopBits : uint8_t { kOne, kOneAndHalf, kTwo };

struct SerialState {
  uint32_t baudRate = 0;
  uint8_t dataBits = 8;
  Parity parity = Parity::kNone;
  StopBits stopBits = StopBits::kOne;
};

// The port's time-outs in milliseconds, with the meaning of the Windows COMMTIMEOUTS fields.
struct SerialTimeouts {
  uint32_t readIntervalMs = 0;
  uint32_t readTotalMultiplierMs = 0;
  uint32_t readTotalConstantMs = 0;
  uint32_t writeTotalMultiplierMs = 0;
  uint32_t writeTotalConstantMs = 0;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Opens COM<portNumber> for reading and writing without sharing. kInvalidHandle on failure.
  virtual OsHandle Open(int portNumber) = 0;
  // Aborts pending transfers and/or empties buffers, as the PurgeFlag bits say.
  virtual bool Purge(OsHandle port, uint32_t flags) = 0;
  // Clears the port's error state so transfers can go on. Fails when the port is of no
  // further use (device gone, line hung up): the serial link then ends a receive at once.
  virtual bool ClearError(OsHandle port) = 0;
  virtual bool GetState(OsHandle port, SerialState* state) = 0;
  virtual bool SetState(OsHandle port, const SerialState& state) = 0;
  virtual bool GetTimeouts(OsHandle port, SerialTimeouts* timeouts) = 0;
  virtual bool SetTimeouts(OsHandle port, const SerialTimeouts& timeouts) = 0;
  // Reads one byte, blocking at most the port's read time-out. Returns the call's success;
  // *count receives the number of bytes read (0 when the time-out ended the read). A hang-up
  // fails at once rather than waiting out the time-out.
  virtual bool Read(OsHandle port, uint8_t* byte, uint32_t* count) = 0;
  // Writes one byte, blocking at most the port's write time-out; *count as for Read.
  virtual bool Write(OsHandle port, uint8_t byte, uint32_t* count) = 0;
  // Waits until what earlier writes handed to the port has left it, as long as those bytes
  // need at the line's rate plus the write time-out (a pseudo-terminal or a network port,
  // which show no queue, count as busy for the wire time of what was written, until bytes
  // from the far side show it has taken them); discards nothing. true when nothing is left.
  // A port whose writes complete only once sent has nothing to wait for.
  virtual bool Drain(OsHandle /*port*/) { return true; }
  // A hint before reads: `count` more bytes are on their way (the rest of a frame whose length
  // is known). A backend may then wait for their wire time once the first has come, rather
  // than wake for each; reads still end within their time-outs. Ignored by default.
  virtual void ExpectBytes(OsHandle /*port*/, uint32_t /*count*/) {}
  // Writes a run of bytes (a whole frame). *count receives the bytes written; fewer than
  // `length` with success means the write time-out ran out while the line took nothing.
  // Fails as Write does. This form writes one byte after the other; a backend may send the
  // run with fewer system calls, with the one-byte write time-out as the limit on a stall.
  virtual bool WriteBytes(OsHandle port, const uint8_t* bytes, uint32_t length, uint32_t* count) {
    *count = 0;
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t put = 0;
      const bool ok = Write(port, bytes[i], &put);
      // A failed call that still took its byte goes on, as a single write would count it.
      if (put != 1) return ok;
      ++*count;
    }
    return true;
  }
};

class Handles {
 public:
  virtual ~Handles() = default;
  // Releases an open operating-system handle of any kind the library opened.
  virtual void Close(OsHandle handle) = 0;
};

class TraceOutput {
 public:
  virtual ~TraceOutput() = default;
  // Shows one packet's trace text (code page 936 bytes, `length` of them, not terminated)
  // and returns when the user has dismissed it (Windows) or at once (POSIX). Never fails.
  virtual void Show(const char* text, size_t length) = 0;
};

// The process-wide set of backends. Every member is non-null.
struct Platform {
  Clock* clock;
  Language* language;
  SerialPorts* serial;
  Handles* handles;
  TraceOutput* trace;
  DeviceInterfaces* interfaces;
  UsbDriver* usb;
  MassStorage* storage;
  Progress* progress;
  Display* display;
};

// The backends in use: the native ones unless a test installed others.
Platform& Current();
// The native backends of this build (defined by the linked backend).
Platform NativePlatform();

}  // namespace morvex::os
