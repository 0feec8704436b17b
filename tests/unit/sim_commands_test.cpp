// The virtual module's single-answer commands: byte-exact answers, registers and parameter
// table, notepad, index table, library ranges, password gating.
#include <gtest/gtest.h>

#include <string>

#include "module_peer.h"
#include "module_state.h"
#include "virtual_module.h"

namespace morvex::sim {
namespace {

// Sends one command and returns the payload of its only answer. EXPECT_EQ does not leave the
// function, so the empty case needs its own return before frames[0] is touched; the caller's
// comparison then fails on an empty payload.
Bytes Answer(VirtualModule& module, const Bytes& payload) {
  const auto frames = test::SendCommand(module, payload);
  EXPECT_EQ(frames.size(), 1u) << "opcode " << int(payload[0]);
  if (frames.empty()) return {};
  EXPECT_EQ(frames[0].identifier, 0x07);
  return frames[0].payload;
}

// Takes the data by value, so putting the code in front changes only this copy and the caller's
// bytes stay as they were.
Bytes WithCode(uint8_t code, Bytes data) {
  data.insert(data.begin(), code);
  return data;
}

TEST(SimCommands, FreshModuleAnswersByteExactly) {
  // The text has 19 characters, so bytes 19 to 30 stay zero. The last byte has to agree with the
  // seed given to the module in the loop below.
  Bytes mark(32);
  const std::string text = "MorvexVirtualModule";
  std::copy(text.begin(), text.end(), mark.begin());
  mark[31] = 0x09;  // the seed, low 32 bits
  struct Case {
    Bytes payload;
    Bytes answer;
  };
  // Slot 0x03E7 is 999, the last one, and 0x03E8 is 1000, the first outside the library. A store
  // to 1000 answers 0x0B, while a load answers 0x0C both for an empty slot and for one out of
  // range. Deleting 2 slots from 999 would end at 1001, past the 1000 slots, and is refused as a
  // whole.
  const Case cases[] = {
      {{0x53}, {0x00}},              // echo
      {{0x1D}, {0x00, 0x00, 0x00}},  // no templates
      {{0x0F},                       // parameter table
       {0x00, 0x00, 0x00, 0x4D, 0x56, 0x03, 0xE8, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02,
        0x00, 0x06}},
      {{0x46}, {0x00, 0x00, 0x00, 0x00}},  // self-test
      {{0x45}, WithCode(0x00, mark)},
      {{0x1F, 0x00}, WithCode(0x00, Bytes(32))},
      {{0x1F, 0x03}, WithCode(0x00, Bytes(32))},
      {{0x1F, 0x04}, {0x1C}},
      {{0x19, 0x0F}, WithCode(0x00, Bytes(32))},
      {{0x19, 0x10}, {0x1C}},
      {{0x06, 0x01, 0x03, 0xE7}, {0x00}},  // store into the last slot
      {{0x06, 0x01, 0x03, 0xE8}, {0x0B}},
      {{0x06, 0x04, 0x00, 0x00}, {0x01}},
      {{0x07, 0x01, 0x00, 0x05}, {0x0C}},  // empty slot
      {{0x07, 0x01, 0x03, 0xE8}, {0x0C}},
      {{0x0C, 0x03, 0xE7, 0x00, 0x02}, {0x10}},  // runs past the end
      {{0x0C, 0x00, 0x00, 0x00, 0x00}, {0x10}},  // nothing to delete
      {{0x17, 0x00}, {0x00}},
      {{0x17, 0x02}, {0x1D}},
      {{0x1E, 0x12, 0x34}, {0x00}},
      {{0x36}, {0x00}},
      {{0x50}, {0x00}},
      {{0x51}, {0x00}},
      {{0x60}, {0x00}},
      {{0x61}, {0x00}},
      {{0x0D}, {0x00}},
  };
  for (const Case& c : cases) {
    // A new module for each row keeps the rows independent, since several of these commands change
    // the state, such as the store into slot 999 or standby.
    VirtualModule module(9);
    EXPECT_EQ(Answer(module, c.payload), c.answer) << "opcode " << int(c.payload[0]);
  }
}

TEST(SimCommands, RegistersTakeTheirRangesAndShowInTheParameterTable) {
  struct Case {
    uint8_t reg, value, code;
  };
  // Register 4 takes 1 to 12, register 5 takes 1 to 5 and register 6 takes 0 to 3. Values just
  // outside answer 0x1B, and the register numbers on either side, 3 and 7, answer 0x1A.
  const Case cases[] = {
      {4, 1, 0x00}, {4, 12, 0x00}, {4, 0, 0x1B}, {4, 13, 0x1B}, {5, 1, 0x00},
      {5, 5, 0x00}, {5, 0, 0x1B},  {5, 6, 0x1B}, {6, 0, 0x00},  {6, 3, 0x00},
      {6, 4, 0x1B}, {3, 1, 0x1A},  {7, 0, 0x1A},
  };
  for (const Case& c : cases) {
    VirtualModule module;
    // The braces matter: Bytes{c.code} is one byte holding the code, while parentheses would make
    // that many zero bytes.
    EXPECT_EQ(Answer(module, {0x0E, c.reg, c.value}), Bytes{c.code})
        << int(c.reg) << "=" << int(c.value);
  }
  VirtualModule module;
  Answer(module, {0x0E, 4, 12});
  Answer(module, {0x0E, 5, 1});
  Answer(module, {0x0E, 6, 3});
  Answer(module, {0x15, 0x01, 0x02, 0x03, 0x04});
  const Bytes table = Answer(module, {0x0F});
  // This has to be an ASSERT, since begin() + 7 below would run past the end of a shorter answer.
  ASSERT_EQ(table.size(), 17u);
  // Index 7 counts the confirmation code and skips the six table bytes that no command here
  // changes. What follows is register 5 as a word (1), the four address bytes, register 6 as a
  // word (3) and register 4 as a word (12).
  EXPECT_EQ(Bytes(table.begin() + 7, table.end()),
            (Bytes{0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x00, 0x03, 0x00, 0x0C}));
}

TEST(SimCommands, NotepadPagesKeepWhatWasWritten) {
  VirtualModule module;
  // Page 0x0F is the last of 16. The 32 data bytes follow the opcode and the page number, hence
  // begin() + 2 when they are compared.
  Bytes write = {0x18, 0x0F};
  for (uint8_t i = 0; i < 32; ++i)
    write.push_back(static_cast<uint8_t>(0xA0 + i));
  EXPECT_EQ(Answer(module, write), Bytes{0x00});
  EXPECT_EQ(Answer(module, {0x19, 0x0F}), WithCode(0x00, Bytes(write.begin() + 2, write.end())));
  // The page next to the written one must still be zero, which shows that the write stayed within
  // its own page.
  EXPECT_EQ(Answer(module, {0x19, 0x0E}), WithCode(0x00, Bytes(32)));
  write[1] = 16;
  EXPECT_EQ(Answer(module, write), Bytes{0x1C});
  // The page number is still 16 at this point, so the expected 0x01 also fixes the order of the
  // checks: a wrong length is reported before a bad page.
  write.pop_back();
  EXPECT_EQ(Answer(module, write), Bytes{0x01}) << "31 bytes are not a page";
}

TEST(SimCommands, IndexTableHasABitPerUsedSlot) {
  VirtualModule module;
  for (uint8_t slot : {0, 9})
    Answer(module, {0x06, 0x01, 0x00, slot});
  Answer(module, {0x06, 0x01, 0x03, 0xE7});  // 999 = 3 * 256 + 231
  // Each page covers 256 slots, 8 per byte with the lowest slot in the lowest bit. Slot 9 is byte
  // 1, bit 1, which is 0x02. Slot 999 is bit 231 of page 3, and 231 = 28 * 8 + 7, so byte 28 holds
  // 0x80.
  Bytes page0(32), page3(32);
  page0[0] = 0x01;
  page0[1] = 0x02;
  page3[28] = 0x80;
  EXPECT_EQ(Answer(module, {0x1F, 0}), WithCode(0x00, page0));
  EXPECT_EQ(Answer(module, {0x1F, 3}), WithCode(0x00, page3));
  EXPECT_EQ(Answer(module, {0x1D}), (Bytes{0x00, 0x00, 0x03}));
  // Command 0x0D empties the library, so the count falls from 3 to 0.
  EXPECT_EQ(Answer(module, {0x0D}), Bytes{0x00});
  EXPECT_EQ(Answer(module, {0x1D}), (Bytes{0x00, 0x00, 0x00}));
}

TEST(SimCommands, RandomDataRepeatsPerSeedAndChangesPerCall) {
  // `first` and `again` share a seed and must agree on their first call. The last check calls
  // `first` a second time, so its place after the others matters.
  VirtualModule first(1), again(1), other(2);
  const Bytes a = Answer(first, {0x14});
  // The confirmation code and 32 random bytes.
  ASSERT_EQ(a.size(), 33u);
  EXPECT_EQ(a[0], 0x00);
  EXPECT_EQ(Answer(again, {0x14}), a);
  EXPECT_NE(Answer(other, {0x14}), a);
  EXPECT_NE(Answer(first, {0x14}), a);
}

TEST(SimCommands, ControlCommandsChangeTheModuleState) {
  VirtualModule module;
  Answer(module, {0x50});
  EXPECT_TRUE(module.state().lightOn);
  Answer(module, {0x51});
  EXPECT_FALSE(module.state().lightOn);
  Answer(module, {0x17, 0x00});
  EXPECT_FALSE(module.state().portEnabled);
  Answer(module, {0x1E, 0x12, 0x34});
  EXPECT_EQ(module.state().userValues[0], 0x12);
  EXPECT_EQ(module.state().userValues[1], 0x34);
  Answer(module, {0x60});
  // Standby is read from the state and not asked for over the line, because the next command, even
  // an echo, ends it.
  EXPECT_TRUE(module.state().standby);
  Answer(module, {0x53});
  EXPECT_FALSE(module.state().standby) << "a command wakes it";
  Answer(module, {0x61});
  EXPECT_TRUE(module.state().programming);
}

TEST(SimPassword, ASetPasswordGatesEveryCommandUntilVerified) {
  VirtualModule module;
  EXPECT_EQ(Answer(module, {0x12, 0x12, 0x34, 0x56, 0x78}), Bytes{0x00});
  EXPECT_EQ(module.state().password, 0x12345678u);
  EXPECT_EQ(Answer(module, {0x53}), Bytes{0x00}) << "the session that set it stays open";

  // The session that set the password is still open, so the gate only shows once a power cycle has
  // closed it.
  module.PowerCycle();
  // 0x77 is not a known opcode, yet it has to answer 0x13 like the others: the gate comes before
  // the opcode is looked up.
  for (const Bytes& payload : {Bytes{0x53}, Bytes{0x1D}, Bytes{0x0F}, Bytes{0x77}})
    EXPECT_EQ(Answer(module, payload), Bytes{0x13}) << "opcode " << int(payload[0]);
  // The last byte is off by one. The echo after it shows that a failed verify leaves the module
  // locked.
  EXPECT_EQ(Answer(module, {0x13, 0x12, 0x34, 0x56, 0x79}), Bytes{0x13});
  EXPECT_EQ(Answer(module, {0x53}), Bytes{0x13});
  EXPECT_EQ(Answer(module, {0x13, 0x12, 0x34, 0x56, 0x78}), Bytes{0x00});
  EXPECT_EQ(Answer(module, {0x53}), Bytes{0x00});
  EXPECT_EQ(Answer(module, {0x1D}), (Bytes{0x00, 0x00, 0x00}));

  // Setting the password back to 0 opens the module for good.
  EXPECT_EQ(Answer(module, {0x12, 0x00, 0x00, 0x00, 0x00}), Bytes{0x00});
  // Without the power cycle the echo would prove nothing, as the verified session would still be
  // open.
  module.PowerCycle();
  EXPECT_EQ(Answer(module, {0x53}), Bytes{0x00});
}

// A new module holds password 0, and verify compares against it like any other value, so 0 passes
// and 1 fails.
TEST(SimPassword, WithoutAPasswordAnyVerifyButZeroFails) {
  VirtualModule module;
  EXPECT_EQ(Answer(module, {0x13, 0x00, 0x00, 0x00, 0x00}), Bytes{0x00});
  EXPECT_EQ(Answer(module, {0x13, 0x00, 0x00, 0x00, 0x01}), Bytes{0x13});
}

TEST(SimCommands, PowerCycleKeepsFlashAndLosesRam) {
  VirtualModule module;
  // The steps up to the power cycle fill both kinds of memory: the image, buffer 1 and the light
  // on one side, slot 4 and the security level on the other. Without the capture and the features
  // the last two checks would have nothing to lose.
  module.SetFinger(2);
  Answer(module, {0x01});
  Answer(module, {0x02, 0x01});
  Answer(module, {0x06, 0x01, 0x00, 0x04});
  Answer(module, {0x0E, 5, 4});
  Answer(module, {0x50});
  module.PowerCycle();
  EXPECT_EQ(Answer(module, {0x1D}), (Bytes{0x00, 0x00, 0x01}));
  EXPECT_EQ(module.state().securityLevel, 4);
  EXPECT_FALSE(module.state().lightOn);
  EXPECT_FALSE(module.state().imageValid);
  // Buffers are numbered from 1 on the line and from 0 in the state, so this is the buffer that
  // command 0x02 filled.
  EXPECT_EQ(module.state().buffers[0], Template{});
}

}  // namespace
}  // namespace morvex::sim
