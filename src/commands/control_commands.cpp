// Light, power, port and test commands of the module.
#include "commands/command_cycle.h"

using namespace morvex::command;

namespace {

constexpr int kSelfTestBytes = 3;

// Sends the low 8 bits of `value` as the single parameter, so 256 goes out as 0. The empty
// initializer matters: AddByte appends at `length`, which must start at 0.
int RunWithByte(MorvexHandle handle, uint32_t address, const CommandRow& row, int value) {
  Parameters parameters{};
  AddByte(&parameters, value);
  return RunPlain(handle, address, row, parameters);
}

}  // namespace

extern "C" int MORVEX_CALL KelPortControl(MorvexHandle handle, unsigned int nAddr, int value) {
  return RunWithByte(handle, nAddr, kPortControl, value);
}

// The order of the two AddByte calls is the order on the wire, so swapping them changes the
// command.
extern "C" int MORVEX_CALL KelDoUserDefine(MorvexHandle handle, unsigned int nAddr, int value1,
                                           int value2) {
  Parameters parameters{};
  AddByte(&parameters, value1);
  AddByte(&parameters, value2);
  return RunPlain(handle, nAddr, kDoUserDefine, parameters);
}

extern "C" int MORVEX_CALL KelClearUlmFLAG(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kClearUlmFlag);
}

extern "C" int MORVEX_CALL KelOpenLED(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kOpenLed);
}

extern "C" int MORVEX_CALL KelCloseLED(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kCloseLed);
}

extern "C" int MORVEX_CALL KelEnterStandBy(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kEnterStandBy);
}

extern "C" int MORVEX_CALL KelEnterISP(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kEnterIsp);
}

extern "C" int MORVEX_CALL KelGetEcho(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kGetEcho);
}

extern "C" int MORVEX_CALL KelSelfTest(MorvexHandle handle, unsigned int nAddr,
                                       unsigned char* record3) {
  // Refused before anything is sent, with the same -1 as a failed send.
  if (record3 == nullptr) return MORVEX_ERR_SEND;
  uint8_t reply[kReplyBufferSize];
  // The length check runs on the reply that RunCommand has just filled; three returned bytes need
  // a length field of at least 3 + 3 = 6.
  const int status =
      RequireReturnedBytes(RunCommand(handle, nAddr, kSelfTest, reply), reply, kSelfTestBytes);
  // `record3` needs room for three bytes and stays untouched unless the status is 0.
  if (status == 0) CopyAckBytes(reply, kFirstReturnedByte, kSelfTestBytes, record3);
  return status;
}
