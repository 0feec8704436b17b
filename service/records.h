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
};

// A user name that the file can hold (no blanks or control characters, not empty).
bool IsStorableUserName(const std::string& user);

// Creates the state folder (0700) or narrows an existing one to 0700.
bool PrepareStateDir(const std::string& dir, std::string* error);

// A missing file gives empty records. false with *error for an unreadable or damaged file.
bool LoadRecords(const std::string& path, Records* records, std::string* error);

// Writes a new file (0600) beside `path`, flushes it to disk and renames it over `path`: a
// crash leaves either the old records or the new ones, never a mixture.
bool SaveRecords(const std::string& path, const Records& records, std::string* error);

std::vector<const FingerRecord*> RecordsOfUser(const Records& records, const std::string& user);
const FingerRecord* FindRecord(const Records& records, const std::string& user,
                               const std::string& finger);
bool SlotRecorded(const Records& records, int slot);
// Removes the records of `user` (and `finger` unless it is empty); returns their slots.
std::vector<int> RemoveRecords(Records* records, const std::string& user,
                               const std::string& finger);

}  // namespace morvexd
