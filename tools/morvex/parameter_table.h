// The module's 16-byte parameter table, decoded as the virtual module lays it out: eight
// 16-bit fields, high byte first. Other modules may order it differently, so morvex shows the
// raw bytes as well.
#pragma once

#include "command_table.h"

namespace morvex::cli {

constexpr int kParameterTableBytes = 16;

struct ParameterTable {
  unsigned char raw[kParameterTableBytes] = {};
  unsigned int statusRegister = 0;  // bit 0 busy, 1 matched, 2 password verified, 3 image
  unsigned int systemId = 0;
  unsigned int librarySize = 0;
  unsigned int securityLevel = 0;
  unsigned int address = 0;
  unsigned int packetSizeCode = 0;
  unsigned int baudMultiplier = 0;
};

// KelReadParTable and the decoding; the status of the read.
int ReadParameterTable(const Session& session, ParameterTable* table);

// The number of library slots the table gives; never 0, for a table laid out otherwise.
unsigned int LibrarySlots(const ParameterTable& table);

// ReadParameterTable and LibrarySlots, for commands that cover the whole library: the status
// of the read, and *slots on success.
int ReadLibrarySize(const Session& session, unsigned int* slots);

}  // namespace morvex::cli
