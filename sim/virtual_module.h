// The virtual module: the module firmware simulated well enough to run every operation of
// the library. It takes the host's bytes and gives the module's answers, over a byte stream
// (serial line) or as blocks (the two USB links). Single-threaded; the owner serialises calls.
//
// What a host can rely on (every code is byte 0 of an acknowledge, data follows from byte 1):
// - Frames to its address or to 0xFFFFFFFF get exactly one acknowledge (automatic enrolment:
//   up to three); frames to other addresses are ignored. A command frame with a bad checksum
//   is answered 0x01. Parameters missing or out of range (buffer ID outside 1..3, say): 0x01.
//   An opcode it does not know: 0x19.
// - Password: while a nonzero password is set, every command but VfyPwd (0x13) is refused with
//   0x13 until a VfyPwd with the right password succeeds; a wrong one answers 0x13 as well.
//   Verification lasts until PowerCycle; SetPwd keeps the session that set it open. Its four
//   bytes are the password, byte 0 most significant.
// - Capture (01, 29, 52, 20): 0x02 without a finger, which also empties the image buffer.
//   GenChar: 0x15 without an image, 0x06 hardly any print, 0x07 fewer than 10 minutiae.
// - Scores run 0..1000; the same finger scores several hundred, another finger mostly 0 and
//   rarely above 70.
//   Security level 1..5 needs 50, 80, 110, 150 or 200. Match: 0 or 0x08, score at 1-2.
//   Search family: range clipped to the library; 0 with ID at 1-2 and score at 3-4, else 0x09.
// - Library: 1000 slots of 512-byte templates. StoreChar 0x0B, LoadChar 0x0C, DelChar 0x10
//   for ranges outside it. Index table: pages 0..3, bit b of byte i is slot 256p + 8i + b;
//   other pages 0x1C. Enroll stores in the first free slot (0x1F when full).
// - Registers: 4 baud multiplier 1..12, 5 security level 1..5, 6 packet size code 0..3;
//   other registers 0x1A, other values 0x1B.
// - Parameter table (ReadParTable, bytes 1-16), 16-bit fields unless stated:
//     status register (bit 0 busy, 1 finger matched, 2 password verified, 3 image valid),
//     system id 0x4D56, library size 1000, security level, address (32 bits),
//     packet size code, baud multiplier.
// - Notepad: WriteInfo/ReadInfo pages 0..15 of 32 bytes (else 0x1C); ReadInfPage sends all 16
//   pages as one 512-byte page. GetRandomData: 32 bytes. GetMark: "MorvexVirtualModule" padded
//   with zeros, the seed's low 32 bits in bytes 28-31. SelfTest: 00 00 00 (sensor, flash, RAM
//   all good). PortControl 0/1 (else 0x1D). GenBinImage 0..2 (2 thins the ridges).
// - SetChipAddr: the answer still comes from the old address; the new one holds after it.
// - AutoLogin / AutoLoginStabLight (54/57: value1, captures, slot 16, value3): one or two
//   captures (0 means two, more than two counts as two); after capture k an acknowledge of
//   0x1F + k (0x20, 0x21), then the final code: 0 stored, 0x02 no finger, 0x0A not the same
//   finger, 0x0B slot out of range, 0x1F library full. Slot 0xFFFF picks the first free slot;
//   an occupied slot is overwritten. value1 and value3 are not used. Never more than three.
// - AutoSearch (55: buffer or 0 for 1, first 16, count 16): captures, extracts and searches.
// - Data phases: serial: acknowledge, then PID_DATA packets of 32 << register 6 bytes and a
//   last PID_END_DATA; downloads take data packets without answering (a command frame ends
//   one early; a packet with a bad checksum, bytes that are no frame, data for another address
//   or a packet cut short spoil it, nothing is kept). UpChar/DownChar: 512
//   bytes; UpImage/DownImage: 36864 bytes, two pixels per byte, high nibble first;
//   ReadInfPage: 512 bytes. USB links: no acknowledge; the data is one raw block (an image
//   73728 bytes, one byte per pixel; an image download may come in parts).
// - Firmware downloads (1A mode; 28 and 37: target 32, length 32, option): serial: go-ahead
//   0xF0, data packets, a final acknowledge after PID_END_DATA (0, 0xF2 for a bad checksum,
//   0xF4 when fewer or more bytes came than announced, or than the 65792 of a code image);
//   37 also acknowledges 0 after every 4096 bytes. USB links: no acknowledges; a code image
//   is one raw 73728-byte block, data images come as framed data packets. The bytes are kept
//   in the state's firmware record, not run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_codec.h"

namespace morvex::sim {

using Bytes = std::vector<uint8_t>;

// Faults the module can be told to commit on its coming answers.
enum class Fault {
  kNone,
  kNoAnswer,            // swallow the command, answer nothing
  kBadChecksum,         // answer with a checksum off by one
  kWrongIdentifier,     // answer with identifier PID_DATA instead of PID_ACK
  kGarbageBeforeFrame,  // send a few stray bytes (a lone 0xEF among them) before the answer
  kStopMidFrame,        // send only the first half of the answer frame
  kRefuse,              // answer with confirmation code `refusalCode` and no data
};

// Every packet the module sends (acknowledge or data packet) counts as an answer. kNoAnswer
// and kRefuse act on a command before it runs (it is not carried out); on a data packet they
// drop it or put the refusal in its place. kWrongIdentifier turns an acknowledge into
// PID_DATA and a data packet into PID_ACK, with a checksum that fits. kStopMidFrame also
// drops the rest of that command's answer. On the USB links raw data blocks are never
// damaged; the faults act on acknowledge frames only.
struct FaultPlan {
  Fault fault = Fault::kNone;
  uint8_t refusalCode = 0x01;
  int answers = -1;  // how many coming answers commit it; -1: every answer until reset
  int skip = 0;      // answers sent untouched before the first one that commits it
  // Rotation: with `rotateEvery` N > 0, command number N, 2N, 3N ... (counted from 1) gets the
  // next fault of kRotatedFaults in turn, on its first answer; `fault` and `answers` follow it.
  int rotateEvery = 0;
  int commandsSeen = 0;
  int rotations = 0;
};

// The faults a rotation takes in turn.
constexpr Fault kRotatedFaults[] = {Fault::kNoAnswer,        Fault::kBadChecksum,
                                    Fault::kWrongIdentifier, Fault::kGarbageBeforeFrame,
                                    Fault::kStopMidFrame,    Fault::kRefuse};

class VirtualModule {
 public:
  VirtualModule();
  // `seed` makes captures and random data repeatable; the finger patterns do not depend on it.
  explicit VirtualModule(uint64_t seed);
  ~VirtualModule();
  VirtualModule(const VirtualModule&) = delete;
  VirtualModule& operator=(const VirtualModule&) = delete;

  // Serial line: the bytes the host wrote (any split, frames may straddle calls); returns the
  // bytes the module sends back, in order (answers and data packets).
  Bytes OnSerialBytes(const uint8_t* data, size_t length);
  // The serial line has been quiet longer than the module's inter-byte time-out: a partial
  // frame is dropped, so the next header is found even after a host stopped mid-frame.
  void OnLineIdle();
  // Shows every byte the host wrote on the serial line as the module parsed it (a frame, a
  // skipped run, a dropped partial frame), for a log that must know which bytes were what.
  void SetSerialTap(PieceTap tap);

  // USB links: one block the host wrote (a command frame, or raw data of a data phase).
  void OnBlockWrite(const uint8_t* data, size_t length);
  // USB links: the block the host reads: up to `length` bytes of what the module has pending.
  // Each read takes at most one answer frame; raw data is handed out in order.
  Bytes OnBlockRead(size_t length);
  // Mass storage: the answer to the identification command 0x87 (55 33).
  Bytes OnProbe() const;

  // 0: no finger on the sensor; n > 0: finger n is placed (a different ridge pattern each).
  void SetFinger(int finger);
  void SetFault(const FaultPlan& plan);

  // The module's address (it answers frames sent to it or to 0xFFFFFFFF) and password.
  uint32_t address() const;
  void SetAddress(uint32_t address);
  void SetPassword(uint32_t password);

  // Power off and on: RAM (buffers, image, verification, pending answers and data phases,
  // light, standby) is lost; flash (library, notepad, password, address, registers, the last
  // firmware download taken whole) stays.
  void PowerCycle();

  struct State;
  State& state();

 private:
  State* state_;
  PieceTap serialTap_;
};

}  // namespace morvex::sim
