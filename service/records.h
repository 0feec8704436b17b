// Which user's finger lies in which slot of one module, and which module that is. Only these
// records make a slot count: a template on the module that they do not name never
// authenticates anyone. Kept in one root-only file, replaced atomically.
#pragma once

#include <string>
#include <vector>

namespace morvexd {

struct FingerRecord {
  int slot = 0;
  std::string finger;
  std::string user;
};

struct Records {
  std::string moduleId;  // hex of the identifier on the module's notepad; empty: none yet
  std::vector<FingerRecord> fingers;
  // Slots whose templates no record names any more but the module has not yet deleted
  // (it was unreachable or refused): deleted when it is back.
  std::vector<int> pendingDeletes;
};

// A user name that the file can hold (no blanks or control characters, not empty).
bool IsStorableUserName(const std::string& user);

// Creates the state folder (0700) or narrows an existing one to 0700. Refuses a folder that
// is a symbolic link or owned by another user than root (or us).
bool PrepareStateDir(const std::string& dir, std::string* error);

// Takes the state folder's lock, held until the process ends: one process at a time changes
// the records. false with *error; *busy when another process holds it.
bool LockStateDir(const std::string& dir, bool* busy, std::string* error);

// Where the records of module `number` live, and where they go when another module answers.
std::string RecordsPath(const std::string& stateDir, int number);
std::string AsidePath(const std::string& recordsPath, const std::string& moduleId);

// A missing file gives empty records. false with *error for an unreadable or damaged file.
bool LoadRecords(const std::string& path, Records* records, std::string* error);

// Writes a new file (0600) beside `path`, flushes it to disk and renames it over `path`: a
// crash leaves either the old records or the new ones, never a mixture.
bool SaveRecords(const std::string& path, const Records& records, std::string* error);

std::vector<const FingerRecord*> RecordsOfUser(const Records& records, const std::string& user);
const FingerRecord* FindRecord(const Records& records, const std::string& user,
                               const std::string& finger);
bool SlotRecorded(const Records& records, int slot);
// Adds slots to the pending deletes (once each); removes the given ones.
void AddPendingDeletes(Records* records, const std::vector<int>& slots);
void RemovePendingDeletes(Records* records, const std::vector<int>& slots);
// Removes the records of `user` (and `finger` unless it is empty); returns their slots.
std::vector<int> RemoveRecords(Records* records, const std::string& user,
                               const std::string& finger);

}  // namespace morvexd
