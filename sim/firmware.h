// The firmware's inner interface: one command as the dispatcher hands it over, the answer a
// handler builds, and the helpers that several handler files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module_state.h"

namespace morvex::sim {

using State = VirtualModule::State;

enum class Link { kSerial, kBlock };

struct Command {
  uint8_t opcode = 0;
  const uint8_t* params = nullptr;  // the bytes after the opcode
  size_t length = 0;
  Link link = Link::kSerial;

  uint8_t Byte(size_t at) const { return params[at]; }
  int Word(size_t at) const { return params[at] << 8 | params[at + 1]; }
  uint32_t Long(size_t at) const {
    return static_cast<uint32_t>(params[at]) << 24 | static_cast<uint32_t>(params[at + 1]) << 16 |
           static_cast<uint32_t>(params[at + 2]) << 8 | params[at + 3];
  }
};

struct OutPacket {
  uint8_t identifier = 0;
  Bytes payload;
};

struct Reply {
  std::vector<OutPacket> packets;  // framed and sent in order
  Bytes block;                     // USB links: the raw data of an upload
};

// Appends an acknowledge: `code`, then `data`.
void Ack(Reply* reply, uint8_t code, const Bytes& data = {});
// Appends a 16-bit value, most significant byte first.
void Put16(Bytes* out, int value);

// Runs one command frame's payload (opcode first); the password gate and the table live here.
void Dispatch(State& state, const uint8_t* payload, size_t length, Link link, Reply* reply);

// Shared steps of the capture, library and automatic commands.
uint8_t CaptureImage(State& state);                  // kOk or kNoFinger
uint8_t GenerateFeatures(State& state, int buffer);  // image into buffer 1..3
uint8_t MergeBuffers(State& state);                  // buffers 1 and 2 into both
bool ValidBuffer(int buffer);
Template& BufferOf(State& state, int buffer);  // buffer 1..3
struct SearchHit {
  int id = 0;
  int score = 0;
};
// The best slot of [first, first + count) at or above the security level's threshold.
bool SearchLibrary(const State& state, const Template& probe, int first, int count, SearchHit* hit);

// Data phases: an upload as the link carries it, and the start of a download.
void SendData(const State& state, const Command& command, const Bytes& data, Reply* reply);
void AcceptDownload(State& state, const Command& command, Incoming kind, int buffer, Reply* reply);
// A download's data: a serial data packet (PID_END_DATA ends it; a damaged packet spoils
// it, so nothing is kept), or a USB block (a template is one block, an image 73728 bytes).
void TakeDownloadPacket(State& state, const Frame& frame);
void TakeDownloadBlock(State& state, const uint8_t* data, size_t length);

// Command handlers, by file.
using Handler = void (*)(State& state, const Command& command, Reply* reply);

// capture_commands.cpp
void OnGetImage(State&, const Command&, Reply*);
void OnGenChar(State&, const Command&, Reply*);
void OnGenBinImage(State&, const Command&, Reply*);
void OnMatch(State&, const Command&, Reply*);
void OnRegModule(State&, const Command&, Reply*);
// library_commands.cpp
void OnSearch(State&, const Command&, Reply*);
void OnStoreChar(State&, const Command&, Reply*);
void OnLoadChar(State&, const Command&, Reply*);
void OnDelChar(State&, const Command&, Reply*);
void OnEmpty(State&, const Command&, Reply*);
void OnTemplateNum(State&, const Command&, Reply*);
void OnReadIndexTable(State&, const Command&, Reply*);
// automatic_commands.cpp
void OnEnroll(State&, const Command&, Reply*);
void OnIdentify(State&, const Command&, Reply*);
void OnAutoLogin(State&, const Command&, Reply*);
void OnAutoSearch(State&, const Command&, Reply*);
// settings_commands.cpp
void OnWriteReg(State&, const Command&, Reply*);
void OnReadParTable(State&, const Command&, Reply*);
void OnSetPwd(State&, const Command&, Reply*);
void OnVfyPwd(State&, const Command&, Reply*);
void OnSetChipAddr(State&, const Command&, Reply*);
void OnWriteInfo(State&, const Command&, Reply*);
void OnReadInfo(State&, const Command&, Reply*);
// control_commands.cpp
void OnGetRandomData(State&, const Command&, Reply*);
void OnPortControl(State&, const Command&, Reply*);
void OnDoUserDefine(State&, const Command&, Reply*);
void OnGetMark(State&, const Command&, Reply*);
void OnSelfTest(State&, const Command&, Reply*);
void OnLight(State&, const Command&, Reply*);
void OnEnterStandBy(State&, const Command&, Reply*);
void OnEnterIsp(State&, const Command&, Reply*);
void OnPlainOk(State&, const Command&, Reply*);
// transfer_commands.cpp
void OnUpChar(State&, const Command&, Reply*);
void OnDownChar(State&, const Command&, Reply*);
void OnUpImage(State&, const Command&, Reply*);
void OnDownImage(State&, const Command&, Reply*);
void OnReadInfPage(State&, const Command&, Reply*);

}  // namespace morvex::sim
