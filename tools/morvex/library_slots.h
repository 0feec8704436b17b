// The module's library as the tool sees it: its size from the parameter table and which
// slots hold a template, for checks made before anything is captured or changed.
#pragma once

#include "command_table.h"

namespace morvex::cli {

constexpr int kSlotsPerIndexPage = 256;  // 32 bytes, one bit per slot
constexpr int kIndexPageBytes = kSlotsPerIndexPage / 8;
constexpr int kIndexPages = 256;  // the page number is one byte

struct LibraryView {
  unsigned int size = 0;
  unsigned char used[kIndexPages * kIndexPageBytes] = {};
};

// Reads the parameter table with an ordinary time limit: a module that does not answer is
// reported within seconds, before any long finger wait. The exit code; *size on success.
int CheckModuleAnswers(const Session& session, unsigned int* size);

// CheckModuleAnswers and the index table up to the library size; the exit code.
int ReadLibraryView(const Session& session, LibraryView* view);

bool SlotUsed(const LibraryView& view, unsigned int slot);
// The first slot without a template, or -1 when the library is full.
int FirstFreeSlot(const LibraryView& view);
int UsedSlotsIn(const LibraryView& view, unsigned int first, unsigned int count);

// True when [first, first + count) lies in the library; else a message naming `command`.
bool SlotsInLibrary(const char* command, unsigned int first, unsigned int count, unsigned int size);

}  // namespace morvex::cli
