// Small control commands: random data, mark, self-test, light, port, power modes.
#include <cstring>

#include "confirmation_codes.h"
#include "firmware.h"

namespace morvex::sim {
namespace {

constexpr char kMarkText[] = "MorvexVirtualModule";
constexpr size_t kMarkSerialOffset = 28;
constexpr uint8_t kLightOn = 0x50;
constexpr int kPortOff = 0;
constexpr int kPortOn = 1;

}  // namespace

// Each byte keeps only the low eight bits of one draw from state.random, so an answer also depends
// on how many draws went before.
void OnGetRandomData(State& state, const Command&, Reply* reply) {
  Bytes data(kRandomBytes);
  for (uint8_t& byte : data)
    byte = static_cast<uint8_t>(state.random.Next());
  Ack(reply, code::kOk, data);
}

// A value other than 0 or 1 is refused before portEnabled is touched, so the port keeps its
// setting.
void OnPortControl(State& state, const Command& command, Reply* reply) {
  const int value = command.Byte(0);
  if (value != kPortOff && value != kPortOn) {
    Ack(reply, code::kPortError);
    return;
  }
  state.portEnabled = value == kPortOn;
  Ack(reply, code::kOk);
}

void OnDoUserDefine(State& state, const Command& command, Reply* reply) {
  state.userValues[0] = command.Byte(0);
  state.userValues[1] = command.Byte(1);
  Ack(reply, code::kOk);
}

// The 19 characters of text fill bytes 0 to 18 without their terminator; the seed goes high byte
// first into bytes 28 to 31, so 0x01020304 is sent as 01 02 03 04.
void OnGetMark(State& state, const Command&, Reply* reply) {
  Bytes mark(kMarkBytes);
  std::memcpy(mark.data(), kMarkText, sizeof kMarkText - 1);
  for (size_t i = 0; i < 4; ++i)
    mark[kMarkSerialOffset + i] = static_cast<uint8_t>(state.seed >> (24 - 8 * i));
  Ack(reply, code::kOk, mark);
}

void OnSelfTest(State&, const Command&, Reply* reply) {
  Ack(reply, code::kOk, Bytes{0x00, 0x00, 0x00});  // sensor, flash, RAM: all good
}

// Dispatch sends both 0x50 and 0x51 here, and the opcode alone tells on from off.
void OnLight(State& state, const Command& command, Reply* reply) {
  state.lightOn = command.opcode == kLightOn;
  Ack(reply, code::kOk);
}

// Dispatch clears standby before it calls a handler, so the flag set here lasts until the next
// command.
void OnEnterStandBy(State& state, const Command&, Reply* reply) {
  Ack(reply, code::kOk);
  state.standby = true;
}

void OnEnterIsp(State& state, const Command&, Reply* reply) {
  Ack(reply, code::kOk);
  state.programming = true;
}

void OnPlainOk(State&, const Command&, Reply* reply) {
  Ack(reply, code::kOk);
}

}  // namespace morvex::sim
