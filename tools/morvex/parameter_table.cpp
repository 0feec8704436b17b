/*
 * Reads the module's parameter table into raw bytes and decodes it at fixed offsets into named
 * fields. LibrarySlots then supplies a usable slot count from the decoded table, and
 * ReadLibrarySize joins the two steps.
 */
#include "parameter_table.h"

namespace morvex::cli {
namespace {

constexpr int kStatusRegisterAt = 0;
constexpr int kSystemIdAt = 2;
constexpr int kLibrarySizeAt = 4;
constexpr int kSecurityLevelAt = 6;
// Takes two 16-bit fields, so the next offset is 12, not 10.
constexpr int kAddressAt = 8;  // 32 bits
constexpr int kPacketSizeCodeAt = 12;
constexpr int kBaudMultiplierAt = 14;
// When the table holds no size (another layout), the virtual module's capacity.
constexpr unsigned int kAssumedLibrarySize = 1000;

unsigned int Field16(const unsigned char* raw, int at) {
  // High byte first: 0x03 0xE8 gives 3 * 256 + 232 = 1000. Reads at + 1 as well, so `at` may be 14
  // at most.
  return static_cast<unsigned int>(raw[at]) << 8 | raw[at + 1];
}

}  // namespace

int ReadParameterTable(const Session& session, ParameterTable* table) {
  const int status = KelReadParTable(session.handle, session.address, table->raw);
  // After a failed read nothing is decoded, and the fields keep their earlier values.
  if (status != 0) return status;
  const unsigned char* raw = table->raw;
  table->statusRegister = Field16(raw, kStatusRegisterAt);
  table->systemId = Field16(raw, kSystemIdAt);
  table->librarySize = Field16(raw, kLibrarySizeAt);
  table->securityLevel = Field16(raw, kSecurityLevelAt);
  // The upper half comes first: 0x1234 and 0x5678 give 0x12345678.
  table->address = Field16(raw, kAddressAt) << 16 | Field16(raw, kAddressAt + 2);
  table->packetSizeCode = Field16(raw, kPacketSizeCodeAt);
  table->baudMultiplier = Field16(raw, kBaudMultiplierAt);
  return 0;
}

unsigned int LibrarySlots(const ParameterTable& table) {
  return table.librarySize != 0 ? table.librarySize : kAssumedLibrarySize;
}

int ReadLibrarySize(const Session& session, unsigned int* slots) {
  ParameterTable table;
  const int status = ReadParameterTable(session, &table);
  // *slots stays untouched on failure, so the caller must check the status first.
  if (status == 0) *slots = LibrarySlots(table);
  return status;
}

}  // namespace morvex::cli
