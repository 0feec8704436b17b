// The flash fingerprint library: LibrarySize slots of one template each (kLibraryCapacity
// unless the library was resized).
#pragma once

#include <cstdint>

#include "module_state.h"

namespace morvex::sim {

constexpr int kIndexPageSlots = 256;  // one 32-byte index page, a bit per slot

int LibrarySize(const VirtualModule::State& state);
// Sets the number of slots; the templates of slots that remain are kept.
void ResizeLibrary(VirtualModule::State& state, int slots);
bool SlotInRange(const VirtualModule::State& state, int slot);
void StoreTemplate(VirtualModule::State& state, int slot, const Template& bytes);
// False for an empty slot or one out of range.
bool LoadTemplate(const VirtualModule::State& state, int slot, Template* bytes);
// False (nothing deleted) when the range leaves the library or is empty.
bool DeleteTemplates(VirtualModule::State& state, int first, int count);
void EmptyLibrary(VirtualModule::State& state);
int TemplateCount(const VirtualModule::State& state);
// -1 when the library is full.
int FirstFreeSlot(const VirtualModule::State& state);
int IndexPageCount(const VirtualModule::State& state);
// Bit b of byte i is slot page * 256 + 8i + b. False for a page out of range.
bool IndexPage(const VirtualModule::State& state, int page, uint8_t out[32]);

}  // namespace morvex::sim
