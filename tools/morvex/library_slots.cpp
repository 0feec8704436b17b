/*
 * Reads the library size and the slot bitmap from the module, then answers questions about slots
 * from that copy without further traffic. ReadLibraryView fills the view by way of
 * CheckModuleAnswers, and the query functions work on the filled view. The copy does not follow
 * later changes in the module.
 */
#include "library_slots.h"

#include <cstdio>

#include "exit_codes.h"
#include "output.h"
#include "parameter_table.h"

namespace morvex::cli {

int CheckModuleAnswers(const Session& session, unsigned int* size) {
  MarkExchange();
  const int status = ReadLibrarySize(session, size);
  if (status != 0) return ReportFailure("checking that the module answers", status);
  return kExitOk;
}

int ReadLibraryView(const Session& session, LibraryView* view) {
  const int exitCode = CheckModuleAnswers(session, &view->size);
  if (exitCode != kExitOk) return exitCode;
  // The bitmap has room for 256 * 256 = 65536 slots; a larger reported size is cut to that, or the
  // page loop would write past it.
  if (view->size > kIndexPages * kSlotsPerIndexPage) view->size = kIndexPages * kSlotsPerIndexPage;
  // Rounds up to whole pages: 300 slots give (300 + 255) / 256 = 2, and 0 slots give none.
  const int pages = static_cast<int>((view->size + kSlotsPerIndexPage - 1) / kSlotsPerIndexPage);
  for (int page = 0; page < pages; ++page) {
    MarkExchange();
    const int status = KelReadIndexTable(session.handle, session.address, page,
                                         view->used + page * kIndexPageBytes);
    if (status != 0) return ReportFailure("index table", status);
  }
  return kExitOk;
}

bool SlotUsed(const LibraryView& view, unsigned int slot) {
  // Slot 10 is bit 2 of byte 1, counted from the lowest bit. The size test comes first, so a slot
  // outside the library reads as unused.
  return slot < view.size && (view.used[slot / 8] >> (slot % 8) & 1) != 0;
}

int FirstFreeSlot(const LibraryView& view) {
  for (unsigned int slot = 0; slot < view.size; ++slot)
    if (!SlotUsed(view, slot)) return static_cast<int>(slot);
  return -1;
}

int UsedSlotsIn(const LibraryView& view, unsigned int first, unsigned int count) {
  int used = 0;
  for (unsigned int slot = first; slot < first + count; ++slot)
    used += SlotUsed(view, slot) ? 1 : 0;
  return used;
}

bool SlotsInLibrary(const char* command, unsigned int first, unsigned int count,
                    unsigned int size) {
  if (first >= size) {
    ReportError("%s: slot %u is outside the library (slots 0 to %u)\n", command, first, size - 1);
    return false;
  }
  if (count == 0) {
    ReportError("%s: COUNT must be at least 1\n", command);
    return false;
  }
  // Written as a subtraction because first + count could wrap; first < size is already settled.
  // With size 300 and first 290, a count of 11 fails.
  if (count > size - first) {
    ReportError("%s: slots %u to %u go past the library (slots 0 to %u)\n", command, first,
                first + count - 1, size - 1);
    return false;
  }
  return true;
}

}  // namespace morvex::cli
