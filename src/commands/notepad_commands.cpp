// The module's notepad: 32-byte pages written and read one at a time.
#include "commands/command_cycle.h"

using namespace morvex::command;

// Each call moves one whole 32-byte page in a single command cycle: a write sends the page number
// followed by the data, a read sends the number and takes the data from the answer. Both refuse a
// null buffer before sending.
extern "C" int MORVEX_CALL KelWriteInfo(MorvexHandle handle, unsigned int nAddr, int page,
                                        const unsigned char* page32) {
  if (page32 == nullptr) return MORVEX_ERR_SEND;
  Parameters parameters{};
  AddByte(&parameters, page);
  // Takes 32 bytes from page32 however short the caller's text is, so the caller must supply a
  // full page.
  AddBytes(&parameters, page32, kNotepadPageBytes);
  return RunPlain(handle, nAddr, kWriteInfo, parameters);
}

extern "C" int MORVEX_CALL KelReadInfo(MorvexHandle handle, unsigned int nAddr, int page,
                                       unsigned char* buffer32) {
  if (buffer32 == nullptr) return MORVEX_ERR_SEND;
  Parameters parameters{};
  AddByte(&parameters, page);
  uint8_t reply[kReplyBufferSize];
  const int status = RequireReturnedBytes(RunCommand(handle, nAddr, kReadInfo, parameters, reply),
                                          reply, kNotepadPageBytes);
  // The answer is staged in `reply`, so a failed read leaves buffer32 untouched.
  if (status == 0) CopyAckBytes(reply, kFirstReturnedByte, kNotepadPageBytes, buffer32);
  return status;
}
