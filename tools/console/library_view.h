// The module's parameter table (decoded by the morvex tool's own code, shared with it) and
// its library's slots in use, read through the public library.
#pragma once

#include <vector>

#include "MorvexAPIEx.h"
#include "parameter_table.h"

namespace morvex::console {

constexpr int kSlotsPerIndexPage = 256;  // 32 bytes, one bit per slot

using Parameters = cli::ParameterTable;

// KelReadParTable and its decoding; the status.
int ReadParameters(MorvexHandle handle, unsigned int address, Parameters* parameters);
// The number of library slots the table gives (never 0).
unsigned int LibrarySize(const Parameters& parameters);

struct LibrarySlots {
  unsigned int size = 0;
  std::vector<bool> used;  // size entries
  bool Used(int slot) const {
    return slot >= 0 && static_cast<unsigned int>(slot) < size && used[slot];
  }
  int FirstFree() const;
};

// The library's size from the parameter table, then the index table pages that cover it.
// The status of the first failed read, or 0.
int ReadLibrarySlots(MorvexHandle handle, unsigned int address, LibrarySlots* slots);

}  // namespace morvex::console
