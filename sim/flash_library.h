// The flash fingerprint library: kLibraryCapacity slots of one template each.
#pragma once

#include <cstdint>

#include "module_state.h"

namespace morvex::sim {

constexpr int kIndexPageSlots = 256;  // one 32-byte index page, a bit per slot

bool SlotInRange(int slot);
void StoreTemplate(VirtualModule::State& state, int slot, const Template& bytes);
// False for an empty slot or one out of range.
bool LoadTemplate(const VirtualModule::State& state, int slot, Template* bytes);
// False (nothing deleted) when the range leaves the library or is empty.
bool DeleteTemplates(VirtualModule::State& state, int first, int count);
void EmptyLibrary(VirtualModule::State& state);
int TemplateCount(const VirtualModule::State& state);
// -1 when the library is full.
int FirstFreeSlot(const VirtualModule::State& state);
int IndexPageCount();
// Bit b of byte i is slot page * 256 + 8i + b. False for a page out of range.
bool IndexPage(const VirtualModule::State& state, int page, uint8_t out[32]);

}  // namespace morvex::sim
