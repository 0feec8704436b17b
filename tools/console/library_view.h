// The module's parameter table and its library's slots in use, read through the public
// library. The table is decoded as the virtual module lays it out (eight 16-bit fields, high
// byte first, the same layout morvex shows); the raw bytes go to the page as well.
#pragma once

#include <vector>

#include "MorvexAPIEx.h"

namespace morvex::console {

constexpr int kParameterBytes = 16;
constexpr int kSlotsPerIndexPage = 256;  // 32 bytes, one bit per slot
constexpr int kIndexPages = 256;
// When the table gives no size (another layout), the virtual module's capacity.
constexpr unsigned int kAssumedLibrarySize = 1000;

struct Parameters {
  unsigned char raw[kParameterBytes] = {};
  unsigned int statusRegister = 0;
  unsigned int systemId = 0;
  unsigned int librarySize = 0;  // never 0: kAssumedLibrarySize for a table without one
  unsigned int securityLevel = 0;
  unsigned int address = 0;
  unsigned int packetSizeCode = 0;
  unsigned int baudMultiplier = 0;
};

// KelReadParTable and its decoding; the status.
int ReadParameters(MorvexHandle handle, unsigned int address, Parameters* parameters);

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
