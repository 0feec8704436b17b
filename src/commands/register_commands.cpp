// The parameter table and the module's registers.
#include "commands/command_cycle.h"
#include "link/device_handle.h"

using namespace morvex::command;

namespace {

// Reads the 16-byte parameter table and writes single registers. The baud, security level and
// packet size setters fix the register number and go through KelWriteReg, so its handling of a
// packet size change covers both the named setter and a direct write of register 6.
constexpr int kBaudRegister = 4;
constexpr int kSecurityLevelRegister = 5;
constexpr int kPacketSizeRegister = 6;
constexpr int kParameterTableBytes = 16;

}  // namespace

extern "C" int MORVEX_CALL KelReadParTable(MorvexHandle handle, unsigned int nAddr,
                                           unsigned char* table16) {
  // A null buffer gives the receive error here, where the notepad and index table reads give the
  // send error.
  if (table16 == nullptr) return MORVEX_ERR_RECEIVE;
  uint8_t reply[kReplyBufferSize];
  const int status = RequireReturnedBytes(RunCommand(handle, nAddr, kReadParTable, reply), reply,
                                          kParameterTableBytes);
  if (status == 0) CopyAckBytes(reply, kFirstReturnedByte, kParameterTableBytes, table16);
  return status;
}

extern "C" int MORVEX_CALL KelWriteReg(MorvexHandle handle, unsigned int nAddr, int reg,
                                       int value) {
  Parameters parameters{};
  AddByte(&parameters, reg);
  AddByte(&parameters, value);
  const int status = RunPlain(handle, nAddr, kWriteReg, parameters);
  // The host's data packets follow the module's, which took the register number's low byte.
  if (status == 0 && parameters.bytes[0] == kPacketSizeRegister) {
    morvex::SetHandlePacketSize(handle, morvex::PacketSizeFromCode(value));
  }
  return status;
}

// Writes the module's register; unlike a packet size change, nothing on the handle is updated
// here.
extern "C" int MORVEX_CALL KelSetBaud(MorvexHandle handle, unsigned int nAddr, int value) {
  return KelWriteReg(handle, nAddr, kBaudRegister, value);
}

extern "C" int MORVEX_CALL KelSetSecurLevel(MorvexHandle handle, unsigned int nAddr, int value) {
  return KelWriteReg(handle, nAddr, kSecurityLevelRegister, value);
}

// Code 2, for example, writes 2 to register 6 and, once the module accepts it, sets the handle to
// 128-byte data packets.
extern "C" int MORVEX_CALL KelSetPacketSize(MorvexHandle handle, unsigned int nAddr, int value) {
  return KelWriteReg(handle, nAddr, kPacketSizeRegister, value);
}
