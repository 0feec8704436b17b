// The command table: opcode, the parameter bytes it needs, and its handler.
#include "confirmation_codes.h"
#include "firmware.h"

namespace morvex::sim {
namespace {

constexpr uint8_t kVfyPwd = 0x13;

struct CommandEntry {
  uint8_t opcode;
  size_t paramBytes;
  Handler handler;
};

constexpr CommandEntry kCommands[] = {
    {0x01, 0, OnGetImage},        // GetImage
    {0x02, 1, OnGenChar},         // GenChar: buffer
    {0x03, 0, OnMatch},           // Match buffers 1 and 2
    {0x04, 5, OnSearch},          // Search: buffer, first 16, count 16
    {0x05, 0, OnRegModule},       // RegModule
    {0x06, 3, OnStoreChar},       // StoreChar: buffer, slot 16
    {0x07, 3, OnLoadChar},        // LoadChar: buffer, slot 16
    {0x08, 1, OnUpChar},          // UpChar: buffer
    {0x09, 1, OnDownChar},        // DownChar: buffer
    {0x0A, 0, OnUpImage},         // UpImage
    {0x0B, 0, OnDownImage},       // DownImage
    {0x0C, 4, OnDelChar},         // DelChar: first 16, count 16
    {0x0D, 0, OnEmpty},           // Empty
    {0x0E, 2, OnWriteReg},        // WriteReg: register, value
    {0x0F, 0, OnReadParTable},    // ReadParTable
    {0x10, 0, OnEnroll},          // Enroll
    {0x11, 0, OnIdentify},        // Identify
    {0x12, 4, OnSetPwd},          // SetPwd
    {0x13, 4, OnVfyPwd},          // VfyPwd
    {0x14, 0, OnGetRandomData},   // GetRandomData
    {0x15, 4, OnSetChipAddr},     // SetChipAddr
    {0x16, 0, OnReadInfPage},     // ReadInfPage
    {0x17, 1, OnPortControl},     // PortControl
    {0x18, 33, OnWriteInfo},      // WriteInfo: page, 32 bytes
    {0x19, 1, OnReadInfo},        // ReadInfo: page
    {0x1B, 5, OnSearch},          // HighSpeedSearch
    {0x1C, 1, OnGenBinImage},     // GenBinImage: kind
    {0x1D, 0, OnTemplateNum},     // TemplateNum
    {0x1E, 2, OnDoUserDefine},    // DoUserDefine: two values
    {0x1F, 1, OnReadIndexTable},  // ReadIndexTable: page
    {0x20, 0, OnGetImage},        // GetRawImage
    {0x29, 0, OnGetImage},        // GetImage_Enroll
    {0x36, 0, OnPlainOk},         // ClearUlmFLAG
    {0x45, 0, OnGetMark},         // GetMark
    {0x46, 0, OnSelfTest},        // SelfTest
    {0x50, 0, OnLight},           // light on
    {0x51, 0, OnLight},           // light off
    {0x52, 0, OnGetImage},        // GetImageFree
    {0x53, 0, OnPlainOk},         // Echo
    {0x54, 5, OnAutoLogin},       // AutoLogin: value1, captures, slot 16, value3
    {0x55, 5, OnAutoSearch},      // AutoSearch: buffer, first 16, count 16
    {0x56, 5, OnSearch},          // SearchResBack
    {0x57, 5, OnAutoLogin},       // AutoLoginStabLight
    {0x60, 0, OnEnterStandBy},    // EnterStandBy
    {0x61, 0, OnEnterIsp},        // EnterISP
};

const CommandEntry* Find(uint8_t opcode) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.opcode == opcode) return &entry;
  }
  return nullptr;
}

}  // namespace

void Ack(Reply* reply, uint8_t code, const Bytes& data) {
  OutPacket packet;
  packet.identifier = 0x07;
  packet.payload.push_back(code);
  packet.payload.insert(packet.payload.end(), data.begin(), data.end());
  reply->packets.push_back(packet);
}

void Put16(Bytes* out, int value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

void Dispatch(State& state, const uint8_t* payload, size_t length, Link link, Reply* reply) {
  ++state.commandsRun;
  state.standby = false;  // any command wakes the module
  if (length == 0) {
    Ack(reply, code::kBadPacket);
    return;
  }
  Command command;
  command.opcode = payload[0];
  command.params = payload + 1;
  command.length = length - 1;
  command.link = link;
  if (state.password != 0 && !state.verified && command.opcode != kVfyPwd) {
    Ack(reply, code::kPasswordError);
    return;
  }
  const CommandEntry* entry = Find(command.opcode);
  if (entry == nullptr) {
    Ack(reply, code::kIllegalCommand);
    return;
  }
  if (command.length < entry->paramBytes) {
    Ack(reply, code::kBadPacket);
    return;
  }
  entry->handler(state, command, reply);
}

}  // namespace morvex::sim
