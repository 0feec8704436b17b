// The module's template library: merge, store, load, delete, count, index, enrol, identify.
#include "commands/command_cycle.h"

using namespace morvex::command;

namespace {

// Each call becomes one command cycle: arguments are checked, packed into Parameters where the
// command takes some, and sent with the command's row; the resulting status goes back to the
// caller. Store and load share MoveTemplate, while count, enrol and identify share RunForNumber
// because their answers each hold one 16-bit number. Nothing is kept here between calls.
constexpr int kTemplateIdField = 1;  // acknowledge bytes 1-2
constexpr int kCountField = 1;

// Store and load differ in their row alone: both send the buffer ID as one byte, then the template
// ID as 16 bits. Template ID 0 is accepted, buffer ID 0 is not.
int MoveTemplate(MorvexHandle handle, uint32_t address, const CommandRow& row, int bufferId,
                 int templateId) {
  // Only a lower bound: a buffer ID of 300 goes out as its low byte, 0x2C.
  if (bufferId < 1 || templateId < 0) return MORVEX_ERR_ARGUMENT;
  Parameters parameters{};
  AddByte(&parameters, bufferId);
  Add16(&parameters, templateId);
  return RunPlain(handle, address, row, parameters);
}

// A command whose answer carries one 16-bit number, written whenever an answer arrived.
int RunForNumber(MorvexHandle handle, uint32_t address, const CommandRow& row, int field,
                 int* number) {
  // Refused before anything is sent, so a null pointer cannot start an enrolment whose template ID
  // would then be lost.
  if (number == nullptr) return MORVEX_ERR_SEND;
  uint8_t reply[kReplyBufferSize];
  const int status =
      RequireReturnedBytes(RunCommand(handle, address, row, reply), reply, kField16Bytes);
  // The test is for an answer, not for success, so callers must go by the status before using
  // *number. Without an answer it keeps its old value.
  if (AnswerArrived(status)) *number = AckField16(reply, field);
  return status;
}

}  // namespace

extern "C" int MORVEX_CALL KelRegModule(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kRegModule);
}

extern "C" int MORVEX_CALL KelStoreChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                        int templateId) {
  return MoveTemplate(handle, nAddr, kStoreChar, bufferId, templateId);
}

extern "C" int MORVEX_CALL KelLoadChar(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                       int templateId) {
  return MoveTemplate(handle, nAddr, kLoadChar, bufferId, templateId);
}

extern "C" int MORVEX_CALL KelDelChar(MorvexHandle handle, unsigned int nAddr, int firstTemplate,
                                      int count) {
  // Template 0 is a valid start, but a count of 0 is refused here rather than sent.
  if (firstTemplate < 0 || count < 1) return MORVEX_ERR_ARGUMENT;
  Parameters parameters{};
  // Start first, then count: 10 and 5 name the five templates 10 to 14.
  Add16(&parameters, firstTemplate);
  Add16(&parameters, count);
  return RunPlain(handle, nAddr, kDelChar, parameters);
}

extern "C" int MORVEX_CALL KelEmpty(MorvexHandle handle, unsigned int nAddr) {
  return RunPlain(handle, nAddr, kEmpty);
}

extern "C" int MORVEX_CALL KelTemplateNum(MorvexHandle handle, unsigned int nAddr, int* count) {
  return RunForNumber(handle, nAddr, kTemplateNum, kCountField, count);
}

extern "C" int MORVEX_CALL KelReadIndexTable(MorvexHandle handle, unsigned int nAddr, int page,
                                             unsigned char* buffer32) {
  if (buffer32 == nullptr) return MORVEX_ERR_SEND;
  Parameters parameters{};
  AddByte(&parameters, page);
  uint8_t reply[kReplyBufferSize];
  const int status = RequireReturnedBytes(
      RunCommand(handle, nAddr, kReadIndexTable, parameters, reply), reply, kNotepadPageBytes);
  // Stricter than RunForNumber: the page is copied on status 0 alone, so after a failure buffer32
  // still holds what the caller had in it.
  if (status == 0) CopyAckBytes(reply, kFirstReturnedByte, kNotepadPageBytes, buffer32);
  return status;
}

extern "C" int MORVEX_CALL KelEnroll(MorvexHandle handle, unsigned int nAddr, int* templateId) {
  return RunForNumber(handle, nAddr, kEnroll, kTemplateIdField, templateId);
}

extern "C" int MORVEX_CALL KelIdentify(MorvexHandle handle, unsigned int nAddr, int* templateId) {
  return RunForNumber(handle, nAddr, kIdentify, kTemplateIdField, templateId);
}
