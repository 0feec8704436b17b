// Password, module address, random data and the module's mark.
#include "commands/command_cycle.h"
#include "protocol/packet.h"

using namespace morvex::command;

namespace {

constexpr int kArrayBytes = 4;  // a password or a module address
constexpr int kMarkBytes = 32;
// The length field counts the confirmation code and the two checksum bytes.
constexpr int kLengthFieldOverhead = 3;

int SendFourBytes(MorvexHandle handle, uint32_t address, const CommandRow& row,
                  const unsigned char* bytes4) {
  if (bytes4 == nullptr) return MORVEX_ERR_SEND;
  Parameters parameters{};
  AddBytes(&parameters, bytes4, kArrayBytes);
  return RunPlain(handle, address, row, parameters);
}

}  // namespace

// The password rows hide their four bytes (and the checksum) from the send trace.
extern "C" int MORVEX_CALL KelSetPwd(MorvexHandle handle, unsigned int nAddr,
                                     const unsigned char* password4) {
  return SendFourBytes(handle, nAddr, kSetPwd, password4);
}

extern "C" int MORVEX_CALL KelVfyPwd(MorvexHandle handle, unsigned int nAddr,
                                     const unsigned char* password4) {
  return SendFourBytes(handle, nAddr, kVfyPwd, password4);
}

extern "C" int MORVEX_CALL KelSetChipAddr(MorvexHandle handle, unsigned int nAddr,
                                          const unsigned char* newAddress4) {
  return SendFourBytes(handle, nAddr, kSetChipAddr, newAddress4);
}

extern "C" int MORVEX_CALL KelGetRandomData(MorvexHandle handle, unsigned int nAddr,
                                            unsigned char* buffer) {
  if (buffer == nullptr) return MORVEX_ERR_SEND;
  uint8_t reply[kReplyBufferSize];
  const int status = RunCommand(handle, nAddr, kGetRandomData, reply);
  if (status != 0) return status;
  // The module's length field decides, but never past what a reply body can hold.
  int count = morvex::LengthField(reply) - kLengthFieldOverhead;
  if (count > kMaxReturnedBytes) count = kMaxReturnedBytes;
  if (count > 0) CopyAckBytes(reply, kFirstReturnedByte, count, buffer);
  return status;
}

extern "C" int MORVEX_CALL KelGetMark(MorvexHandle handle, unsigned int nAddr,
                                      unsigned char* buffer32) {
  if (buffer32 == nullptr) return MORVEX_ERR_SEND;
  uint8_t reply[kReplyBufferSize];
  const int status =
      RequireReturnedBytes(RunCommand(handle, nAddr, kGetMark, reply), reply, kMarkBytes);
  if (status == 0) CopyAckBytes(reply, kFirstReturnedByte, kMarkBytes, buffer32);
  return status;
}
