// Matching two feature files and searching the module's template library.
#include "commands/command_cycle.h"

using namespace morvex::command;

namespace {

// KelMatch asks the module for a comparison and takes a score from the answer; the three library
// searches all go through Search, which checks the arguments, packs them and hands the reply to
// ReceiveSearchAnswer. Match sends no parameters, so the features to compare must already be in
// the module when it is called.
constexpr int kFirstBuffer = 1;
constexpr int kLastBuffer = 3;
constexpr int kMatchScoreField = 1;

// The three searches differ only in their opcode.
int Search(MorvexHandle handle, uint32_t address, const CommandRow& row, int bufferId,
           int firstTemplate, int templateCount, int* templateFound, int* score) {
  // Buffers 1 to 3 pass, as does a template count of 0, unlike the count in KelDelChar. This check
  // comes before the null check, so a call with both faults reports the argument error.
  if (bufferId < kFirstBuffer || bufferId > kLastBuffer || firstTemplate < 0 || templateCount < 0) {
    return MORVEX_ERR_ARGUMENT;
  }
  // `score` is not checked here; it is handed on to ReceiveSearchAnswer as the caller gave it.
  if (templateFound == nullptr) return MORVEX_ERR_SEND;
  Parameters parameters{};
  // The order is part of the command: buffer, first template, count. Buffer 1 with 0 and 100
  // covers templates 0 to 99.
  AddByte(&parameters, bufferId);
  Add16(&parameters, firstTemplate);
  Add16(&parameters, templateCount);
  uint8_t reply[kReplyBufferSize];
  return ReceiveSearchAnswer(RunCommand(handle, address, row, parameters, reply), reply,
                             templateFound, score);
}

}  // namespace

extern "C" int MORVEX_CALL KelMatch(MorvexHandle handle, unsigned int nAddr, int* score) {
  uint8_t reply[kReplyBufferSize];
  const int status =
      RequireReturnedBytes(RunCommand(handle, nAddr, kMatch, reply), reply, kField16Bytes);
  // The score is optional: with a null pointer the match still runs and the status alone tells the
  // result. As in RunForNumber, an answer is enough for it to be written, so the status must be
  // checked first.
  if (AnswerArrived(status) && score != nullptr) *score = AckField16(reply, kMatchScoreField);
  return status;
}

extern "C" int MORVEX_CALL KelSearch(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                     int firstTemplate, int templateCount, int* templateFound,
                                     int* score) {
  return Search(handle, nAddr, kSearch, bufferId, firstTemplate, templateCount, templateFound,
                score);
}

extern "C" int MORVEX_CALL KelSearchResBack(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                            int firstTemplate, int templateCount,
                                            int* templateFound, int* score) {
  return Search(handle, nAddr, kSearchResBack, bufferId, firstTemplate, templateCount,
                templateFound, score);
}

// Takes the same arguments and passes the same checks as the other two searches; the row alone
// selects this one.
extern "C" int MORVEX_CALL KelHighSpeedSearch(MorvexHandle handle, unsigned int nAddr, int bufferId,
                                              int firstTemplate, int templateCount,
                                              int* templateFound, int* score) {
  return Search(handle, nAddr, kHighSpeedSearch, bufferId, firstTemplate, templateCount,
                templateFound, score);
}
