// What every command operation puts on the wire, how long it waits, and the host statuses
// of a failed send, a missing answer and an answer that is not an acknowledge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "scripted_link.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

using test::Bytes;
using test::ScriptedLink;

// Holds one row per operation with its call, the payload it must send, and the read size and time
// limit it must use. Each row runs through six tests: success, failed send, no answer, wrong
// packet type, refusal by the module and invalid handle. The fixture gives every run a new
// scripted link, zeroed output space and reset settings, and the tests compare what the link
// recorded with the row. A new operation therefore needs just a row, provided it makes one
// exchange and reports failures with the same statuses.
constexpr unsigned kAddress = 0x0A0B0C0D;

// Room for whatever an operation hands back.
struct Out {
  // Shared by all rows, so a row takes whichever members its call needs; the byte array matches
  // the largest read size in the table, 512.
  int first = 0;
  int second = 0;
  unsigned char bytes[512] = {};
};

const unsigned char kPassword[4] = {0x01, 0x02, 0x03, 0x04};
const unsigned char kNewAddress[4] = {0xA1, 0xB2, 0xC3, 0xD4};

// Each byte equals its index, so a page that is shifted, reversed or cut short no longer matches.
Bytes CountingPage() {
  Bytes page(32);
  for (int i = 0; i < 32; ++i)
    page[i] = static_cast<uint8_t>(i);
  return page;
}

// The prefix is taken by value because it is extended and returned; the caller's bytes stay as
// they were.
Bytes WithPrefix(Bytes prefix, const Bytes& rest) {
  prefix.insert(prefix.end(), rest.begin(), rest.end());
  return prefix;
}

using Call = int (*)(MorvexHandle, unsigned, Out&);

struct WireCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever they
  // need comes from the parameters, from constants or from their own body.
  Call call;
  Bytes payload;
  // The limit passed to the receive, not the length of the answer: 512 for ReadIndexTable,
  // ReadInfo and AutoSearch, 64 for the other rows.
  int readSize;
  // 160000 for the image captures and the light, echo and auto-login commands among others, 1000
  // for VfyPwd, and 8000 for the rest.
  int timeLimitMs;
};

std::vector<WireCase> WireCases() {
  const Bytes page = CountingPage();
  // Many arguments are wider than their field on purpose, to pin that the high bits are dropped
  // without a refusal. GenChar with 0x102 must send 0x02, and StoreChar with buffer 300 (0x12C)
  // and template 65541 (0x10005) must send 2C 00 05.
  return {
      {"GetImage",
       [](MorvexHandle h, unsigned a, Out&) { return KelGetImage(h, a); },
       {0x01},
       64,
       160000},
      {"GetImage_Enroll",
       [](MorvexHandle h, unsigned a, Out&) { return KelGetImage_Enroll(h, a); },
       {0x29},
       64,
       160000},
      {"GetImageFree",
       [](MorvexHandle h, unsigned a, Out&) { return KelGetImageFree(h, a); },
       {0x52},
       64,
       160000},
      {"GetRawImage",
       [](MorvexHandle h, unsigned a, Out&) { return KelGetRawImage(h, a); },
       {0x20},
       64,
       160000},
      {"GenChar",
       [](MorvexHandle h, unsigned a, Out&) { return KelGenChar(h, a, 0x102); },
       {0x02, 0x02},
       64,
       8000},
      {"GenBinImage",
       [](MorvexHandle h, unsigned a, Out&) { return KelGenBinImage(h, a, 0x1FE); },
       {0x1C, 0xFE},
       64,
       8000},
      {"Match",
       [](MorvexHandle h, unsigned a, Out& o) { return KelMatch(h, a, &o.first); },
       {0x03},
       64,
       8000},
      {"Search",
       [](MorvexHandle h, unsigned a, Out& o) {
         // The first number and the count travel as two bytes each, high byte first: 0x1234
         // becomes 12 34, and 0x10300 loses its top bit and becomes 03 00.
         return KelSearch(h, a, 1, 0x1234, 0x10300, &o.first, &o.second);
       },
       {0x04, 0x01, 0x12, 0x34, 0x03, 0x00},
       64,
       8000},
      {"SearchResBack",
       [](MorvexHandle h, unsigned a, Out& o) {
         // First 0 and count 0 are sent as four zero bytes; a zero count is not replaced by a
         // default.
         return KelSearchResBack(h, a, 2, 0, 0, &o.first, &o.second);
       },
       {0x56, 0x02, 0x00, 0x00, 0x00, 0x00},
       64,
       8000},
      {"HighSpeedSearch",
       [](MorvexHandle h, unsigned a, Out& o) {
         // The score pointer is null here, which the call accepts, while a found pointer is still
         // given. The count 1000 is 0x03E8, sent as 03 E8.
         return KelHighSpeedSearch(h, a, 3, 5, 1000, &o.first, nullptr);
       },
       {0x1B, 0x03, 0x00, 0x05, 0x03, 0xE8},
       64,
       8000},
      {"RegModule",
       [](MorvexHandle h, unsigned a, Out&) { return KelRegModule(h, a); },
       {0x05},
       64,
       8000},
      {"StoreChar",
       [](MorvexHandle h, unsigned a, Out&) { return KelStoreChar(h, a, 300, 65541); },
       {0x06, 0x2C, 0x00, 0x05},
       64,
       8000},
      {"LoadChar",
       [](MorvexHandle h, unsigned a, Out&) { return KelLoadChar(h, a, 2, 0x1FF); },
       {0x07, 0x02, 0x01, 0xFF},
       64,
       8000},
      {"DelChar",
       [](MorvexHandle h, unsigned a, Out&) { return KelDelChar(h, a, 0, 1); },
       {0x0C, 0x00, 0x00, 0x00, 0x01},
       64,
       8000},
      {"Empty", [](MorvexHandle h, unsigned a, Out&) { return KelEmpty(h, a); }, {0x0D}, 64, 8000},
      {"TemplateNum",
       [](MorvexHandle h, unsigned a, Out& o) { return KelTemplateNum(h, a, &o.first); },
       {0x1D},
       64,
       8000},
      {"ReadIndexTable",
       [](MorvexHandle h, unsigned a, Out& o) { return KelReadIndexTable(h, a, 0x101, o.bytes); },
       {0x1F, 0x01},
       512,
       8000},
      {"Enroll",
       [](MorvexHandle h, unsigned a, Out& o) { return KelEnroll(h, a, &o.first); },
       {0x10},
       64,
       8000},
      {"Identify",
       [](MorvexHandle h, unsigned a, Out& o) { return KelIdentify(h, a, &o.first); },
       {0x11},
       64,
       8000},
      {"ReadParTable",
       [](MorvexHandle h, unsigned a, Out& o) { return KelReadParTable(h, a, o.bytes); },
       {0x0F},
       64,
       8000},
      {"WriteReg",
       [](MorvexHandle h, unsigned a, Out&) { return KelWriteReg(h, a, 5, 0x103); },
       {0x0E, 0x05, 0x03},
       64,
       8000},
      {"SetBaud",
       [](MorvexHandle h, unsigned a, Out&) { return KelSetBaud(h, a, 12); },
       {0x0E, 0x04, 0x0C},
       64,
       8000},
      {"SetSecurLevel",
       [](MorvexHandle h, unsigned a, Out&) { return KelSetSecurLevel(h, a, 3); },
       {0x0E, 0x05, 0x03},
       64,
       8000},
      {"SetPacketSize",
       [](MorvexHandle h, unsigned a, Out&) { return KelSetPacketSize(h, a, 2); },
       {0x0E, 0x06, 0x02},
       64,
       8000},
      {"SetPwd",
       [](MorvexHandle h, unsigned a, Out&) { return KelSetPwd(h, a, kPassword); },
       {0x12, 0x01, 0x02, 0x03, 0x04},
       64,
       8000},
      {"VfyPwd",
       [](MorvexHandle h, unsigned a, Out&) { return KelVfyPwd(h, a, kPassword); },
       {0x13, 0x01, 0x02, 0x03, 0x04},
       64,
       1000},
      {"SetChipAddr",
       [](MorvexHandle h, unsigned a, Out&) { return KelSetChipAddr(h, a, kNewAddress); },
       {0x15, 0xA1, 0xB2, 0xC3, 0xD4},
       64,
       8000},
      {"GetRandomData",
       [](MorvexHandle h, unsigned a, Out& o) { return KelGetRandomData(h, a, o.bytes); },
       {0x14},
       64,
       8000},
      {"GetMark",
       [](MorvexHandle h, unsigned a, Out& o) { return KelGetMark(h, a, o.bytes); },
       {0x45},
       64,
       8000},
      {"WriteInfo",
       [](MorvexHandle h, unsigned a, Out&) {
         // Built again inside the lambda because the outer page cannot be captured; both come from
         // the same function, so sent and expected bytes agree. Page number 0x10F goes out as 0F.
         const Bytes page = CountingPage();
         return KelWriteInfo(h, a, 0x10F, page.data());
       },
       WithPrefix({0x18, 0x0F}, page), 64, 8000},
      {"ReadInfo",
       [](MorvexHandle h, unsigned a, Out& o) { return KelReadInfo(h, a, 3, o.bytes); },
       {0x19, 0x03},
       512,
       8000},
      {"PortControl",
       [](MorvexHandle h, unsigned a, Out&) { return KelPortControl(h, a, 0x1FF); },
       {0x17, 0xFF},
       64,
       8000},
      {"DoUserDefine",
       [](MorvexHandle h, unsigned a, Out&) { return KelDoUserDefine(h, a, 0x101, 0x2FE); },
       {0x1E, 0x01, 0xFE},
       64,
       8000},
      {"ClearUlmFLAG",
       [](MorvexHandle h, unsigned a, Out&) { return KelClearUlmFLAG(h, a); },
       {0x36},
       64,
       160000},
      {"OpenLED",
       [](MorvexHandle h, unsigned a, Out&) { return KelOpenLED(h, a); },
       {0x50},
       64,
       160000},
      {"CloseLED",
       [](MorvexHandle h, unsigned a, Out&) { return KelCloseLED(h, a); },
       {0x51},
       64,
       160000},
      {"EnterStandBy",
       [](MorvexHandle h, unsigned a, Out&) { return KelEnterStandBy(h, a); },
       {0x60},
       64,
       8000},
      {"EnterISP",
       [](MorvexHandle h, unsigned a, Out&) { return KelEnterISP(h, a); },
       {0x61},
       64,
       8000},
      {"GetEcho",
       [](MorvexHandle h, unsigned a, Out&) { return KelGetEcho(h, a); },
       {0x53},
       64,
       160000},
      {"SelfTest",
       [](MorvexHandle h, unsigned a, Out& o) { return KelSelfTest(h, a, o.bytes); },
       {0x46},
       64,
       8000},
      {"AutoLogin",
       [](MorvexHandle h, unsigned a, Out&) { return KelAutoLogin(h, a, 1, 2, 0x0103, 4); },
       {0x54, 0x01, 0x02, 0x01, 0x03, 0x04},
       64,
       160000},
      {"AutoLoginStabLight",
       [](MorvexHandle h, unsigned a, Out&) {
         // The same fields as the AutoLogin row with extra high bits: 0x101, 0x202 and 0x304
         // shrink to 01, 02 and 04, and 0x30103 to 01 03. Apart from the opcode the two payloads
         // must be equal.
         return KelAutoLoginStabLight(h, a, 0x101, 0x202, 0x30103, 0x304);
       },
       {0x57, 0x01, 0x02, 0x01, 0x03, 0x04},
       64,
       160000},
      {"AutoSearch",
       [](MorvexHandle h, unsigned a, Out& o) {
         // The first number 0x10002 keeps its low 16 bits, 00 02, and the count 0x0300 is sent as
         // 03 00.
         return KelAutoSearch(h, a, 1, 0x10002, 0x0300, &o.first, &o.second);
       },
       {0x55, 0x01, 0x00, 0x02, 0x03, 0x00},
       512,
       8000},
  };
}

class CommandWire : public ::testing::TestWithParam<WireCase> {
 protected:
  // Some rows change the shared settings, GetRawImage for one, so each test starts from and leaves
  // behind the reset state.
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
  int Run() { return GetParam().call(link.handle(), kAddress, out); }

  test::ScopedFakePlatform platform;
  ScriptedLink link{DEVICE_COM};
  Out out;
};

TEST_P(CommandWire, SendsItsPayloadOnceAndWaitsAsItsRowSays) {
  // The zero bytes after the status let operations that copy fields out of the answer succeed, so
  // one reply serves all rows.
  link.QueueAck(0x00, Bytes(32));  // room for every returned field
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].address, kAddress);
  // Checked separately because the payload in the row starts at the opcode and does not include
  // the packet identifier.
  EXPECT_EQ(link.sent[0].body[0], PID_COMMAND);
  EXPECT_EQ(link.SentPayload(0), GetParam().payload);
  // Exactly one receive: a second read or a retry would fail here even if the status were still 0.
  ASSERT_EQ(link.receives.size(), 1u);
  EXPECT_EQ(link.receives[0].readSize, GetParam().readSize);
  EXPECT_EQ(link.receives[0].timeLimitMs, GetParam().timeLimitMs);
}

TEST_P(CommandWire, AFailedSendIsMinusOneAndNothingIsRead) {
  link.FailSendAt(0);
  // An answer is ready, so the empty receive list below shows that the operation did not try to
  // read after the failed send.
  link.QueueAck(0x00);
  EXPECT_EQ(Run(), -1);
  EXPECT_TRUE(link.receives.empty());
}

TEST_P(CommandWire, NoAnswerIsMinusTwo) {
  link.QueueNoAnswer();
  EXPECT_EQ(Run(), -2);
  // The operation gives up after a single wait and does not ask again.
  EXPECT_EQ(link.receives.size(), 1u);
}

TEST_P(CommandWire, AnAnswerThatIsNotAnAcknowledgeIsMinusThree) {
  // The bytes are zeros, which would read as success in an acknowledge, so the packet identifier
  // alone must cause the -3.
  link.QueueReply(test::ReplyBody(PID_DATA, {0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Run(), -3);
}

TEST_P(CommandWire, TheModulesRefusalComesBackUnchanged) {
  // Module refusals are positive and host failures negative, so a caller can tell 0x1F from the
  // -1, -2 and -3 above.
  link.QueueAck(0x1F);
  EXPECT_EQ(Run(), 0x1F);
}

TEST_P(CommandWire, AnInvalidHandleFailsAtTheSend) {
  // Bypasses Run(), which would pass the link's valid handle. Both a null handle and
  // MORVEX_NO_HANDLE must be caught, and the arguments are valid, so the -1 does not come from an
  // argument check.
  EXPECT_EQ(GetParam().call(nullptr, kAddress, out), -1);
  EXPECT_EQ(GetParam().call(MORVEX_NO_HANDLE, kAddress, out), -1);
  EXPECT_TRUE(link.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, CommandWire, ::testing::ValuesIn(WireCases()),
                         [](const ::testing::TestParamInfo<WireCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace morvex
