#include "library_view.h"

namespace morvex::console {
namespace {

constexpr int kStatusRegisterAt = 0;
constexpr int kSystemIdAt = 2;
constexpr int kLibrarySizeAt = 4;
constexpr int kSecurityLevelAt = 6;
constexpr int kAddressAt = 8;  // 32 bits
constexpr int kPacketSizeCodeAt = 12;
constexpr int kBaudMultiplierAt = 14;
constexpr int kIndexPageBytes = kSlotsPerIndexPage / 8;

unsigned int Field16(const unsigned char* raw, int at) {
  return static_cast<unsigned int>(raw[at]) << 8 | raw[at + 1];
}

}  // namespace

int ReadParameters(MorvexHandle handle, unsigned int address, Parameters* parameters) {
  const int status = KelReadParTable(handle, address, parameters->raw);
  if (status != 0) return status;
  const unsigned char* raw = parameters->raw;
  parameters->statusRegister = Field16(raw, kStatusRegisterAt);
  parameters->systemId = Field16(raw, kSystemIdAt);
  parameters->librarySize = Field16(raw, kLibrarySizeAt);
  if (parameters->librarySize == 0) parameters->librarySize = kAssumedLibrarySize;
  parameters->securityLevel = Field16(raw, kSecurityLevelAt);
  parameters->address = Field16(raw, kAddressAt) << 16 | Field16(raw, kAddressAt + 2);
  parameters->packetSizeCode = Field16(raw, kPacketSizeCodeAt);
  parameters->baudMultiplier = Field16(raw, kBaudMultiplierAt);
  return 0;
}

int LibrarySlots::FirstFree() const {
  for (unsigned int slot = 0; slot < size; ++slot)
    if (!used[slot]) return static_cast<int>(slot);
  return -1;
}

int ReadLibrarySlots(MorvexHandle handle, unsigned int address, LibrarySlots* slots) {
  Parameters parameters;
  int status = ReadParameters(handle, address, &parameters);
  if (status != 0) return status;
  slots->size = parameters.librarySize;
  slots->used.assign(slots->size, false);
  const int pages = static_cast<int>((slots->size + kSlotsPerIndexPage - 1) / kSlotsPerIndexPage);
  for (int page = 0; page < pages; ++page) {
    unsigned char bits[kIndexPageBytes] = {};
    status = KelReadIndexTable(handle, address, page, bits);
    if (status != 0) return status;
    for (int bit = 0; bit < kSlotsPerIndexPage; ++bit) {
      const unsigned int slot = static_cast<unsigned int>(page * kSlotsPerIndexPage + bit);
      if (slot < slots->size) slots->used[slot] = (bits[bit / 8] >> (bit % 8) & 1) != 0;
    }
  }
  return 0;
}

}  // namespace morvex::console
