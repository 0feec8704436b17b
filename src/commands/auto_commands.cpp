// Procedures the module runs by itself: automatic enrolment and automatic search.
#include "commands/command_cycle.h"

using namespace morvex::command;

namespace {

// A confirmation code from here up announces another acknowledge of the enrolment.
constexpr int kFirstIntermediateCode = 32;
constexpr int kEnrolmentAcknowledges = 3;

int AutoEnrol(MorvexHandle handle, uint32_t address, const CommandRow& row, int value1, int value2,
              int value16, int value3) {
  Parameters parameters{};
  AddByte(&parameters, value1);
  AddByte(&parameters, value2);
  Add16(&parameters, value16);
  AddByte(&parameters, value3);
  uint8_t reply[kReplyBufferSize];
  int status = RunCommand(handle, address, row, parameters, reply);
  // The third acknowledge is final whatever its code; a failed read ends it with -2.
  for (int read = 1; read < kEnrolmentAcknowledges; ++read) {
    if (status < kFirstIntermediateCode) return status;
    status = ReceiveAck(handle, row, reply);
  }
  return status;
}

}  // namespace

extern "C" int MORVEX_CALL KelAutoLogin(MorvexHandle handle, unsigned int nAddr, int value1,
                                        int value2, int value16, int value3) {
  return AutoEnrol(handle, nAddr, kAutoLogin, value1, value2, value16, value3);
}

extern "C" int MORVEX_CALL KelAutoLoginStabLight(MorvexHandle handle, unsigned int nAddr,
                                                 int value1, int value2, int value16, int value3) {
  return AutoEnrol(handle, nAddr, kAutoLoginStabLight, value1, value2, value16, value3);
}

extern "C" int MORVEX_CALL KelAutoSearch(MorvexHandle handle, unsigned int nAddr, int value1,
                                         int first16, int second16, int* templateFound,
                                         int* score) {
  if (templateFound == nullptr) return MORVEX_ERR_SEND;
  Parameters parameters{};
  AddByte(&parameters, value1);
  Add16(&parameters, first16);
  Add16(&parameters, second16);
  uint8_t reply[kReplyBufferSize];
  return ReceiveSearchAnswer(RunCommand(handle, nAddr, kAutoSearch, parameters, reply), reply,
                             templateFound, score);
}
