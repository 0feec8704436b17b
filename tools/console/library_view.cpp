/*
 * Works out which library slots are in use. The parameter table gives the number of slots, and the
 * index table gives one bit per slot, read page by page. The first failed read ends the work with
 * its status, and the slots collected by then are incomplete.
 */
#include "library_view.h"

namespace morvex::console {
namespace {

constexpr int kIndexPageBytes = kSlotsPerIndexPage / 8;

}  // namespace

int ReadParameters(MorvexHandle handle, unsigned int address, Parameters* parameters) {
  return cli::ReadParameterTable(cli::Session{handle, address, nullptr}, parameters);
}

unsigned int LibrarySize(const Parameters& parameters) {
  return cli::LibrarySlots(parameters);
}

// Gives -1 when every slot is used, and also for an empty list.
int LibrarySlots::FirstFree() const {
  for (unsigned int slot = 0; slot < size; ++slot)
    if (!used[slot]) return static_cast<int>(slot);
  return -1;
}

int ReadLibrarySlots(MorvexHandle handle, unsigned int address, LibrarySlots* slots) {
  Parameters parameters;
  int status = ReadParameters(handle, address, &parameters);
  if (status != 0) return status;
  slots->size = LibrarySize(parameters);
  slots->used.assign(slots->size, false);
  // Rounds up so that a partly used last page is read: 300 slots give (300 + 255) / 256 = 2 pages.
  const int pages = static_cast<int>((slots->size + kSlotsPerIndexPage - 1) / kSlotsPerIndexPage);
  for (int page = 0; page < pages; ++page) {
    unsigned char bits[kIndexPageBytes] = {};
    status = KelReadIndexTable(handle, address, page, bits);
    if (status != 0) return status;
    for (int bit = 0; bit < kSlotsPerIndexPage; ++bit) {
      const unsigned int slot = static_cast<unsigned int>(page * kSlotsPerIndexPage + bit);
      // The lowest bit of a byte comes first, so slot 10 is bit 2 of byte 1. With 300 slots, page
      // 1 reaches up to slot 511, and the bits from slot 300 on are dropped.
      if (slot < slots->size) slots->used[slot] = (bits[bit / 8] >> (bit % 8) & 1) != 0;
    }
  }
  return 0;
}

}  // namespace morvex::console
