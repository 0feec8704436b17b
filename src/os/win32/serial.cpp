// COM ports through the Win32 communications functions, synchronous, one byte per call.
#include <windows.h>

#include "os/serial_names.h"
#include "os/win32/win32_backends.h"

namespace morvex::os::win32 {
namespace {

constexpr size_t kComNameSize = 10;

HANDLE HandleOf(OsHandle port) {
  return reinterpret_cast<HANDLE>(port);
}

BYTE ParityOf(Parity parity) {
  switch (parity) {
    case Parity::kOdd:
      return ODDPARITY;
    case Parity::kEven:
      return EVENPARITY;
    case Parity::kNone:
      break;
  }
  return NOPARITY;
}

BYTE StopBitsOf(StopBits stopBits) {
  switch (stopBits) {
    case StopBits::kOneAndHalf:
      return ONE5STOPBITS;
    case StopBits::kTwo:
      return TWOSTOPBITS;
    case StopBits::kOne:
      break;
  }
  return ONESTOPBIT;
}

// Bits of one character on the line as `dcb` frames it: start, data, parity, stop (1.5 as 2).
ULONGLONG CharacterBits(const DCB& dcb) {
  const ULONGLONG parity = dcb.Parity == NOPARITY ? 0 : 1;
  const ULONGLONG stop = dcb.StopBits == ONESTOPBIT ? 1 : 2;
  return 1 + dcb.ByteSize + parity + stop;
}

// How long `bytes` queued may take to leave: their wire time at the port's rate plus the
// write time-out for them.
ULONGLONG LeaveLimitMs(HANDLE port, const COMMTIMEOUTS& timeouts, DWORD bytes) {
  constexpr ULONGLONG kMsPerSecond = 1000;
  ULONGLONG wireMs = 0;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(port, &dcb) && dcb.BaudRate > 0) {
    wireMs = (bytes * CharacterBits(dcb) * kMsPerSecond + dcb.BaudRate - 1) / dcb.BaudRate;
  }
  return wireMs + static_cast<ULONGLONG>(timeouts.WriteTotalTimeoutMultiplier) * bytes +
         timeouts.WriteTotalTimeoutConstant;
}

// A completed write may still sit in the driver's output queue (USB serial adapters buffer
// writes): let it leave, bounded by its wire time and the write time-out, before the transmit
// side is cleared. true when nothing is left queued.
bool DrainOutput(HANDLE port) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status)) return false;
  if (status.cbOutQue == 0) return true;
  COMMTIMEOUTS timeouts{};
  if (!GetCommTimeouts(port, &timeouts)) return false;
  const ULONGLONG limitMs = LeaveLimitMs(port, timeouts, status.cbOutQue);
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < limitMs) {
    Sleep(1);
    if (!ClearCommError(port, &errors, &status)) return false;
    if (status.cbOutQue == 0) return true;
  }
  return false;
}

class CommPortsImpl final : public SerialPorts {
 public:
  OsHandle Open(int portNumber) override {
    char name[kComNameSize];
    if (!FormatWin32ComName(portNumber, name, sizeof name)) return kInvalidHandle;
    // No sharing: a second opener of the port fails until this handle is closed.
    const HANDLE port =
        CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE || port == nullptr) return kInvalidHandle;
    return reinterpret_cast<OsHandle>(port);
  }

  bool Purge(OsHandle port, uint32_t flags) override {
    // The seam's flag bits are the PURGE_* values.
    static_assert(kPurgeTxAbort == PURGE_TXABORT && kPurgeRxAbort == PURGE_RXABORT &&
                      kPurgeTxClear == PURGE_TXCLEAR && kPurgeRxClear == PURGE_RXCLEAR,
                  "purge flags");
    if ((flags & kPurgeTxClear) != 0 && DrainOutput(HandleOf(port))) flags &= ~kPurgeTxClear;
    if (flags == 0) return true;
    return PurgeComm(HandleOf(port), flags) != 0;
  }

  bool Drain(OsHandle port) override { return DrainOutput(HandleOf(port)); }

  bool ClearError(OsHandle port) override {
    DWORD errors = 0;
    COMSTAT status{};
    return ClearCommError(HandleOf(port), &errors, &status) != 0;
  }

  bool GetState(OsHandle port, SerialState* state) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(HandleOf(port), &dcb)) return false;
    state->baudRate = dcb.BaudRate;
    state->dataBits = dcb.ByteSize;
    state->parity = dcb.Parity == ODDPARITY    ? Parity::kOdd
                    : dcb.Parity == EVENPARITY ? Parity::kEven
                                               : Parity::kNone;
    state->stopBits = dcb.StopBits == TWOSTOPBITS    ? StopBits::kTwo
                      : dcb.StopBits == ONE5STOPBITS ? StopBits::kOneAndHalf
                                                     : StopBits::kOne;
    return true;
  }

  // The rest of the DCB stays as the port has it.
  bool SetState(OsHandle port, const SerialState& state) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(HandleOf(port), &dcb)) return false;
    dcb.BaudRate = state.baudRate;
    dcb.ByteSize = state.dataBits;
    dcb.Parity = ParityOf(state.parity);
    dcb.StopBits = StopBitsOf(state.stopBits);
    return SetCommState(HandleOf(port), &dcb) != 0;
  }

  bool GetTimeouts(OsHandle port, SerialTimeouts* timeouts) override {
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(HandleOf(port), &t)) return false;
    *timeouts = SerialTimeouts{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                               t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                               t.WriteTotalTimeoutConstant};
    return true;
  }

  bool SetTimeouts(OsHandle port, const SerialTimeouts& timeouts) override {
    COMMTIMEOUTS t{timeouts.readIntervalMs, timeouts.readTotalMultiplierMs,
                   timeouts.readTotalConstantMs, timeouts.writeTotalMultiplierMs,
                   timeouts.writeTotalConstantMs};
    return SetCommTimeouts(HandleOf(port), &t) != 0;
  }

  bool Read(OsHandle port, uint8_t* byte, uint32_t* count) override {
    DWORD got = 0;
    const BOOL ok = ReadFile(HandleOf(port), byte, 1, &got, nullptr);
    *count = got;
    return ok != 0;
  }

  bool Write(OsHandle port, uint8_t byte, uint32_t* count) override {
    DWORD put = 0;
    const BOOL ok = WriteFile(HandleOf(port), &byte, 1, &put, nullptr);
    *count = put;
    return ok != 0;
  }
};

}  // namespace

SerialPorts& CommPorts() {
  static CommPortsImpl ports;
  return ports;
}

}  // namespace morvex::os::win32
