/*
 * Keeps the fingerprint slots as two parallel arrays in the module's state, the template bytes and
 * a used flag, whose common length is the library's size. The flag alone decides whether a slot
 * holds a template: loading, counting, the search for a free slot and the index pages go by it.
 * Storing checks no range, so a caller tests SlotInRange first, while loading, deleting and paging
 * check for themselves.
 */
#include "flash_library.h"

#include <algorithm>

namespace morvex::sim {

int LibrarySize(const VirtualModule::State& state) {
  return static_cast<int>(state.slotUsed.size());
}

void ResizeLibrary(VirtualModule::State& state, int slots) {
  state.library.resize(static_cast<size_t>(slots));
  state.slotUsed.resize(static_cast<size_t>(slots));
}

bool SlotInRange(const VirtualModule::State& state, int slot) {
  return slot >= 0 && slot < LibrarySize(state);
}

void StoreTemplate(VirtualModule::State& state, int slot, const Template& bytes) {
  state.library[static_cast<size_t>(slot)] = bytes;
  state.slotUsed[static_cast<size_t>(slot)] = true;
}

bool LoadTemplate(const VirtualModule::State& state, int slot, Template* bytes) {
  if (!SlotInRange(state, slot) || !state.slotUsed[static_cast<size_t>(slot)]) return false;
  *bytes = state.library[static_cast<size_t>(slot)];
  return true;
}

bool DeleteTemplates(VirtualModule::State& state, int first, int count) {
  // The count is compared with the slots left after `first`, so no sum can overflow: with 1000
  // slots, 990 and 11 fail as 11 > 10.
  if (count < 1 || !SlotInRange(state, first) || count > LibrarySize(state) - first) return false;
  for (int slot = first; slot < first + count; ++slot) {
    state.slotUsed[static_cast<size_t>(slot)] = false;
    state.library[static_cast<size_t>(slot)].fill(0);
  }
  return true;
}

void EmptyLibrary(VirtualModule::State& state) {
  DeleteTemplates(state, 0, LibrarySize(state));
}

int TemplateCount(const VirtualModule::State& state) {
  return static_cast<int>(std::count(state.slotUsed.begin(), state.slotUsed.end(), true));
}

int FirstFreeSlot(const VirtualModule::State& state) {
  for (int slot = 0; slot < LibrarySize(state); ++slot) {
    if (!state.slotUsed[static_cast<size_t>(slot)]) return slot;
  }
  return -1;
}

int IndexPageCount(const VirtualModule::State& state) {
  // Rounds up, so a partly used last page counts: 1000 slots give 1255 / 256 = 4 pages.
  return (LibrarySize(state) + kIndexPageSlots - 1) / kIndexPageSlots;
}

bool IndexPage(const VirtualModule::State& state, int page, uint8_t out[32]) {
  if (page < 0 || page >= IndexPageCount(state)) return false;
  std::fill(out, out + kIndexPageSlots / 8, 0);
  for (int bit = 0; bit < kIndexPageSlots; ++bit) {
    const int slot = page * kIndexPageSlots + bit;
    // The last page may reach past the library; its bits there stay 0. Slot 300 is bit 44 of page
    // 1: byte 5, mask 0x10.
    if (SlotInRange(state, slot) && state.slotUsed[static_cast<size_t>(slot)])
      out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | 1u << (bit % 8));
  }
  return true;
}

}  // namespace morvex::sim
