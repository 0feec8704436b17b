// The argument checks that end an operation before anything is sent, and the values just
// inside them, which are sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "scripted_link.h"

namespace morvex {
namespace {

using test::ScriptedLink;

// Pairs calls with the status they must give, then runs each pair against a fresh scripted link
// that has one acknowledge waiting. A non-zero expected status means the call ends on its
// arguments: the link must have recorded neither a send nor a receive. A zero means the arguments
// pass, so the call must return 0 after exactly one send. The table is built before a link exists,
// so each entry holds a function that takes the handle later, when the fixture has one.
constexpr unsigned kAddress = 0xFFFFFFFF;

using Search = int(MORVEX_CALL*)(MorvexHandle, unsigned, int, int, int, int*, int*);

struct ArgumentCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
  // digits and underscores.
  std::string name;
  std::function<int(MorvexHandle)> call;
  int refusal;  // the status, or 0 when the arguments pass and the command is sent
};

std::vector<ArgumentCase> ArgumentCases() {
  // The stored lambdas write through these addresses after this function has returned, so the two
  // variables must be static; plain locals would leave dangling pointers.
  static int found;
  static int score;
  std::vector<ArgumentCase> cases;
  const struct {
    const char* name;
    Search search;
  } searches[] = {{"Search", KelSearch},
                  {"SearchResBack", KelSearchResBack},
                  {"HighSpeedSearch", KelHighSpeedSearch}};
  for (const auto& s : searches) {
    const Search search = s.search;
    const std::string name = s.name;
    // Both lambdas capture by value, because the loop variables and these parameters are gone by
    // the time a case runs.
    const auto with = [search](int buffer, int first, int count) {
      return
          [=](MorvexHandle h) { return search(h, kAddress, buffer, first, count, &found, &score); };
    };
    // Buffers 0 and 4 lie just outside the accepted range and 1 and 3, used further down, are its
    // two ends, so a bound moved by one either way fails a row.
    cases.push_back({name + "Buffer0", with(0, 0, 10), -4});
    cases.push_back({name + "Buffer4", with(4, 0, 10), -4});
    cases.push_back({name + "NegativeFirst", with(1, -1, 10), -4});
    cases.push_back({name + "NegativeCount", with(1, 0, -1), -4});
    cases.push_back({name + "Buffer1", with(1, 0, 10), 0});
    // A count of zero is valid for the searches, unlike KelDelChar, where the row with count 0
    // expects -4.
    cases.push_back({name + "Buffer3CountZero", with(3, 0, 0), 0});
    // The numbers here are valid, so the null pointer alone decides the result: -1, where a number
    // out of range gives -4.
    cases.push_back(
        {name + "NullFound",
         [search](MorvexHandle h) { return search(h, kAddress, 1, 0, 10, nullptr, &score); }, -1});
  }
  cases.push_back(
      {"StoreCharBuffer0", [](MorvexHandle h) { return KelStoreChar(h, kAddress, 0, 1); }, -4});
  cases.push_back({"StoreCharNegativeTemplate",
                   [](MorvexHandle h) { return KelStoreChar(h, kAddress, 1, -1); }, -4});
  // The store has a lower bound for the buffer but takes 300, although the searches stop at 3.
  // Adding an upper bound would change this row from 0 to a refusal.
  cases.push_back(
      {"StoreCharBuffer300", [](MorvexHandle h) { return KelStoreChar(h, kAddress, 300, 0); }, 0});
  cases.push_back(
      {"LoadCharBuffer0", [](MorvexHandle h) { return KelLoadChar(h, kAddress, 0, 1); }, -4});
  cases.push_back({"LoadCharNegativeTemplate",
                   [](MorvexHandle h) { return KelLoadChar(h, kAddress, 2, -5); }, -4});
  // Template 0 is the lowest valid number; the row above covers the negative side with -5.
  cases.push_back(
      {"LoadCharTemplate0", [](MorvexHandle h) { return KelLoadChar(h, kAddress, 1, 0); }, 0});
  cases.push_back(
      {"DelCharNegativeFirst", [](MorvexHandle h) { return KelDelChar(h, kAddress, -1, 1); }, -4});
  cases.push_back(
      {"DelCharCount0", [](MorvexHandle h) { return KelDelChar(h, kAddress, 0, 0); }, -4});
  // The smallest deletion that passes: first 0 is allowed and count must be at least 1.
  cases.push_back(
      {"DelCharFirst0Count1", [](MorvexHandle h) { return KelDelChar(h, kAddress, 0, 1); }, 0});
  cases.push_back({"WriteInfoNullPage",
                   [](MorvexHandle h) { return KelWriteInfo(h, kAddress, 0, nullptr); }, -1});
  cases.push_back({"ReadInfoNullBuffer",
                   [](MorvexHandle h) { return KelReadInfo(h, kAddress, 0, nullptr); }, -1});
  cases.push_back({"ReadIndexTableNullBuffer",
                   [](MorvexHandle h) { return KelReadIndexTable(h, kAddress, 0, nullptr); }, -1});
  cases.push_back({"GetRandomDataNullBuffer",
                   [](MorvexHandle h) { return KelGetRandomData(h, kAddress, nullptr); }, -1});
  // A null table gives -2 here, not the -1 of the other null pointers. A missing answer also gives
  // -2, so the check that nothing was sent is what tells the two apart.
  cases.push_back({"ReadParTableNullTable",
                   [](MorvexHandle h) { return KelReadParTable(h, kAddress, nullptr); }, -2});
  // Out-parameters and byte arrays the call cannot do without: refused, nothing sent.
  cases.push_back({"TemplateNumNullCount",
                   [](MorvexHandle h) { return KelTemplateNum(h, kAddress, nullptr); }, -1});
  cases.push_back(
      {"EnrollNullId", [](MorvexHandle h) { return KelEnroll(h, kAddress, nullptr); }, -1});
  cases.push_back(
      {"IdentifyNullId", [](MorvexHandle h) { return KelIdentify(h, kAddress, nullptr); }, -1});
  cases.push_back(
      {"AutoSearchNullFound",
       [](MorvexHandle h) { return KelAutoSearch(h, kAddress, 1, 0, 10, nullptr, &score); }, -1});
  cases.push_back(
      {"SetPwdNull", [](MorvexHandle h) { return KelSetPwd(h, kAddress, nullptr); }, -1});
  cases.push_back(
      {"VfyPwdNull", [](MorvexHandle h) { return KelVfyPwd(h, kAddress, nullptr); }, -1});
  cases.push_back(
      {"SetChipAddrNull", [](MorvexHandle h) { return KelSetChipAddr(h, kAddress, nullptr); }, -1});
  cases.push_back(
      {"GetMarkNull", [](MorvexHandle h) { return KelGetMark(h, kAddress, nullptr); }, -1});
  cases.push_back(
      {"SelfTestNull", [](MorvexHandle h) { return KelSelfTest(h, kAddress, nullptr); }, -1});
  return cases;
}

class ArgumentCheck : public ::testing::TestWithParam<ArgumentCase> {
 protected:
  // Members are built in this order and destroyed in reverse, so the link lives entirely within
  // the fake platform's lifetime.
  test::ScopedFakePlatform platform;
  ScriptedLink link{DEVICE_COM};
};

TEST_P(ArgumentCheck, RefusesBeforeAnyTrafficOrSends) {
  // Queued for the refused cases too, so a call that wrongly goes on finds an answer and shows up
  // in the link's records.
  link.QueueAck(0x00, test::Bytes(4));  // room for a search's answer
  const int status = GetParam().call(link.handle());
  if (GetParam().refusal != 0) {
    EXPECT_EQ(status, GetParam().refusal);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(link.receives.empty());
  } else {
    EXPECT_EQ(status, 0);
    // Counts sends without looking at the bytes, so a row here proves that the arguments pass, not
    // how they are encoded.
    EXPECT_EQ(link.sent.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, ArgumentCheck, ::testing::ValuesIn(ArgumentCases()),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace morvex
