// Registers, the parameter table, password, address and the notepad.
#include <algorithm>

#include "confirmation_codes.h"
#include "firmware.h"
#include "flash_library.h"

namespace morvex::sim {
namespace {

constexpr int kBaudRegister = 4;
constexpr int kSecurityRegister = 5;
constexpr int kPacketSizeRegister = 6;

// One writable register: its number, the inclusive range of its values and the State member that
// holds it. The member pointer lets OnWriteReg serve every row with the same code.
struct RegisterRange {
  int number, lowest, highest;
  int State::*field;
};

// A register is writable just by having a row here. Zero is a valid value only for the packet
// size.
constexpr RegisterRange kRegisters[] = {
    {kBaudRegister, 1, 12, &State::baudMultiplier},
    {kSecurityRegister, 1, 5, &State::securityLevel},
    {kPacketSizeRegister, 0, 3, &State::packetSizeCode},
};

// Status register bits.
constexpr int kStatusMatched = 1 << 1;
constexpr int kStatusVerified = 1 << 2;
constexpr int kStatusImageValid = 1 << 3;

// Built afresh from the flags at each call. Matched with a valid image but not verified gives 2 +
// 8 = 10.
int StatusRegister(const State& state) {
  return (state.matched ? kStatusMatched : 0) | (state.verified ? kStatusVerified : 0) |
         (state.imageValid ? kStatusImageValid : 0);
}

bool ValidPage(int page) {
  return page >= 0 && page < kNotepadPages;
}

}  // namespace

// The register number is looked up before the value is judged, so an unknown register gives
// kBadRegister whatever the value. Register 5 with value 3 sets securityLevel to 3; with value 6
// it gets kBadRegisterValue and the old level stays.
void OnWriteReg(State& state, const Command& command, Reply* reply) {
  const int number = command.Byte(0), value = command.Byte(1);
  const RegisterRange* reg =
      std::find_if(std::begin(kRegisters), std::end(kRegisters),
                   [&](const RegisterRange& r) { return r.number == number; });
  if (reg == std::end(kRegisters)) {
    Ack(reply, code::kBadRegister);
  } else if (value < reg->lowest || value > reg->highest) {
    Ack(reply, code::kBadRegisterValue);
  } else {
    state.*(reg->field) = value;
    Ack(reply, code::kOk);
  }
}

// The reply is positional: eight values in a fixed order with no labels, so moving or inserting
// one shifts the meaning of those after it.
void OnReadParTable(State& state, const Command&, Reply* reply) {
  Bytes table;
  Put16(&table, StatusRegister(state));
  Put16(&table, kSystemId);
  Put16(&table, LibrarySize(state));
  Put16(&table, state.securityLevel);
  // The 32-bit address takes two entries, high half first: 0x12345678 goes out as 0x1234, then
  // 0x5678.
  Put16(&table, static_cast<int>(state.address >> 16));
  Put16(&table, static_cast<int>(state.address & 0xFFFF));
  Put16(&table, state.packetSizeCode);
  Put16(&table, state.baudMultiplier);
  Ack(reply, code::kOk, table);
}

void OnSetPwd(State& state, const Command& command, Reply* reply) {
  state.password = command.Long(0);
  state.verified = true;  // whoever set it knows it: this session stays open
  Ack(reply, code::kOk);
}

void OnVfyPwd(State& state, const Command& command, Reply* reply) {
  // A wrong password changes nothing, so a session that was already verified remains so.
  if (command.Long(0) != state.password) {
    Ack(reply, code::kPasswordError);
    return;
  }
  state.verified = true;
  Ack(reply, code::kOk);
}

void OnSetChipAddr(State& state, const Command& command, Reply* reply) {
  Ack(reply, code::kOk);  // framed with the address the command came to
  state.address = command.Long(0);
}

void OnWriteInfo(State& state, const Command& command, Reply* reply) {
  const int page = command.Byte(0);
  // Checked before the page number is used as an index, because the notepad has only kNotepadPages
  // entries.
  if (!ValidPage(page)) {
    Ack(reply, code::kBadPage);
    return;
  }
  // Parameter 0 is the page number, so the content starts at parameter 1. A whole page is always
  // replaced.
  std::copy(command.params + 1, command.params + 1 + kNotepadPageBytes,
            state.notepad[static_cast<size_t>(page)].begin());
  Ack(reply, code::kOk);
}

void OnReadInfo(State& state, const Command& command, Reply* reply) {
  const int page = command.Byte(0);
  if (!ValidPage(page)) {
    Ack(reply, code::kBadPage);
    return;
  }
  const auto& bytes = state.notepad[static_cast<size_t>(page)];
  // The reply carries its own copy of the whole page, without the page number.
  Ack(reply, code::kOk, Bytes(bytes.begin(), bytes.end()));
}

}  // namespace morvex::sim
