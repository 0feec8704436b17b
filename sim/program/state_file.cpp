/*
 * Keeps the module's lasting state as text: a fixed first line, then one line per value, each a
 * key with its number or hex bytes. SaveState builds the whole text in memory and hands it to
 * ReplaceFile. LoadState feeds each line through TakeLine into a copy of the module's state and
 * moves the kept fields over only after the last line has been accepted. Both sides share the hex
 * helpers, so a change to the format has to be made in writer and reader alike.
 */
#include "state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "flash_library.h"
#include "module_state.h"
#include "private_file.h"

namespace morvex::sim {
namespace {

// Compared as a whole line on loading, so even a trailing blank or carriage return makes the file
// unacceptable.
constexpr char kFirstLine[] = "morvex-sim state 1";
constexpr int kLargestLibrary = 0xFFFF;

std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text must have exactly two digits per byte, in either case. Bytes before a bad digit are
// already written when this returns false, so callers must drop the target on failure.
bool FromHex(const std::string& text, uint8_t* bytes, size_t count) {
  if (text.size() != 2 * count) return false;
  for (size_t i = 0; i < count; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// Most significant byte first, the reverse of Word32Hex: "00000102" gives 0x102, which is 258. All
// eight digits are required, and *value changes only on success.
bool Word32(const std::string& text, uint32_t* value) {
  uint8_t bytes[4];
  if (!FromHex(text, bytes, sizeof bytes)) return false;
  *value = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  return true;
}

std::string Word32Hex(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return Hex(bytes, sizeof bytes);
}

// One line into the state; false for a line that does not belong in a state file.
bool TakeLine(const std::string& line, VirtualModule::State& state) {
  std::istringstream words(line);
  std::string key, first, second;
  words >> key >> first >> second;
  long number = -1;
  // These two keys are handled before the decimal parse because their value is hex. A second value
  // on the line makes it bad.
  if (key == "address") return second.empty() && Word32(first, &state.address);
  if (key == "password") return second.empty() && Word32(first, &state.password);
  char* end = nullptr;
  errno = 0;
  number = std::strtol(first.c_str(), &end, 10);
  // The empty check is needed because strtol reads an empty text as 0 and leaves end at its
  // terminator, which would pass as slot or page 0.
  if (first.empty() || *end != '\0' || errno == ERANGE) return false;
  if (key == "library-size") {
    if (number < 1 || number > kLargestLibrary || !second.empty()) return false;
    // Slot lines are checked against the size in force when they are read, so this line has to
    // come before the slots it makes room for.
    ResizeLibrary(state, static_cast<int>(number));
    return true;
  }
  if (key == "notepad") {
    if (number < 0 || number >= kNotepadPages) return false;
    // A bad page may be half written here, but only in LoadState's copy, which is then thrown
    // away.
    return FromHex(second, state.notepad[static_cast<size_t>(number)].data(), kNotepadPageBytes);
  }
  if (key == "slot") {
    Template bytes{};
    // Ranged as read: a slot past what an int holds must not wrap into the library.
    if (number < 0 || number >= LibrarySize(state) || !FromHex(second, bytes.data(), bytes.size()))
      return false;
    StoreTemplate(state, static_cast<int>(number), bytes);
    return true;
  }
  return key.empty();
}

}  // namespace

StateLoad LoadState(const std::string& path, VirtualModule* module) {
  std::ifstream in(path);
  if (!in) {
    // A missing file is an outcome of its own and prints nothing; other failures to open it print
    // a message and give kBad.
    if (errno == ENOENT) return StateLoad::kNoFile;
    std::fprintf(stderr, "morvex-sim: cannot read the state %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return StateLoad::kBad;
  }
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) {
    std::fprintf(stderr, "morvex-sim: %s is no state file of morvex-sim\n", path.c_str());
    return StateLoad::kBad;
  }
  // Into a copy first: a bad line further down leaves the module as it was.
  VirtualModule::State loaded = module->state();
  // The file names only used slots, so the copy is emptied before its lines go in.
  EmptyLibrary(loaded);
  for (int number = 2; std::getline(in, line); ++number) {
    if (!TakeLine(line, loaded)) {
      std::fprintf(stderr, "morvex-sim: %s, line %d: not understood\n", path.c_str(), number);
      return StateLoad::kBad;
    }
  }
  VirtualModule::State& state = module->state();
  // Only what the file keeps is taken over. Other fields, such as verified and the register
  // values, stay as the module has them.
  state.address = loaded.address;
  state.password = loaded.password;
  state.notepad = loaded.notepad;
  state.library = loaded.library;
  // slotUsed is indexed by the same slot numbers as library, so the two must be replaced together.
  state.slotUsed = loaded.slotUsed;
  return StateLoad::kLoaded;
}

bool SaveState(const std::string& path, VirtualModule& module) {
  const VirtualModule::State& state = module.state();
  std::string text = std::string(kFirstLine) + "\n";
  text += "address " + Word32Hex(state.address) + "\n";
  text += "password " + Word32Hex(state.password) + "\n";
  // Written ahead of the slots because TakeLine refuses a slot beyond the current library size.
  text += "library-size " + std::to_string(LibrarySize(state)) + "\n";
  for (size_t page = 0; page < state.notepad.size(); ++page)
    text += "notepad " + std::to_string(page) + " " +
            Hex(state.notepad[page].data(), kNotepadPageBytes) + "\n";
  for (int slot = 0; slot < LibrarySize(state); ++slot) {
    if (!state.slotUsed[static_cast<size_t>(slot)]) continue;
    const Template& bytes = state.library[static_cast<size_t>(slot)];
    text += "slot " + std::to_string(slot) + " " + Hex(bytes.data(), bytes.size()) + "\n";
  }
  return ReplaceFile(path, text);
}

}  // namespace morvex::sim
