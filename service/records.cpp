#include "records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "finger_names.h"

namespace morvexd {
namespace {

// Version 1 files (without pending deletes) are still read.
constexpr const char* kHeader = "morvexd-records 2";
constexpr const char* kFirstHeader = "morvexd-records 1";
constexpr const char* kPendingWord = "delete";
constexpr const char* kLockName = "/morvexd.lock";

// The folder part for the final fsync: "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// write may take only part of the text, so the loop goes on from the bytes already done and
// repeats a call that a signal interrupted.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

std::string Format(const Records& records) {
  std::ostringstream text;
  text << kHeader << "\nmodule " << (records.moduleId.empty() ? "-" : records.moduleId) << "\n";
  for (const FingerRecord& record : records.fingers)
    text << record.slot << ' ' << record.finger << ' ' << record.user << '\n';
  for (int slot : records.pendingDeletes)
    text << kPendingWord << ' ' << slot << '\n';
  return text.str();
}

}  // namespace

// A blank inside a name would split it into two fields on reading. The bytes are compared as
// unsigned, so those from 0x80 up, as in UTF-8 names, pass.
bool IsStorableUserName(const std::string& user) {
  if (user.empty() || user.size() > 256) return false;
  for (unsigned char c : user)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

bool PrepareStateDir(const std::string& dir, std::string* error) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (lstat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    *error = dir + ": not a folder (a symbolic link is not taken either)";
    return false;
  }
  // Whoever owns the folder could replace the records: it must be root's.
  if (status.st_uid != 0 && status.st_uid != geteuid()) {
    *error = dir + ": owned by another user (uid " + std::to_string(status.st_uid) +
             "); the state folder must be root's";
    return false;
  }
  if ((status.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    *error = dir + ": cannot be made private: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool LoadRecords(const std::string& path, Records* records, std::string* error) {
  *records = Records{};
  std::ifstream file(path);
  if (!file) {
    if (errno == ENOENT) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  if (!std::getline(file, line) || (line != kHeader && line != kFirstHeader)) {
    *error = path + ": not a records file";
    return false;
  }
  std::string word;
  if (!std::getline(file, line) || !(std::istringstream(line) >> word >> records->moduleId) ||
      word != "module") {
    *error = path + ": no module line";
    return false;
  }
  if (records->moduleId == "-") records->moduleId.clear();
  int lineNumber = 2;
  while (std::getline(file, line)) {
    ++lineNumber;
    FingerRecord record;
    std::istringstream fields(line);
    if (line.compare(0, std::strlen(kPendingWord) + 1, std::string(kPendingWord) + " ") == 0) {
      int slot = -1;
      if (!(fields >> word >> slot) || slot < 0) {
        *error = path + " line " + std::to_string(lineNumber) + ": damaged";
        return false;
      }
      records->pendingDeletes.push_back(slot);
      continue;
    }
    if (!(fields >> record.slot >> record.finger >> record.user) || record.slot < 0 ||
        !IsFingerName(record.finger) || !IsStorableUserName(record.user)) {
      *error = path + " line " + std::to_string(lineNumber) + ": damaged";
      return false;
    }
    records->fingers.push_back(record);
  }
  return true;
}

bool SaveRecords(const std::string& path, const Records& records, std::string* error) {
  // Created in the same folder as the target, because rename replaces a file atomically only
  // within one file system.
  std::string temporary = path + ".new-XXXXXX";
  const int fd = mkstemp(&temporary[0]);  // 0600
  if (fd < 0) {
    *error = path + ": cannot create a new file: " + std::strerror(errno);
    return false;
  }
  // The data is flushed before the rename; otherwise a crash could leave the new name pointing at
  // incomplete contents.
  const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, Format(records)) && fsync(fd) == 0;
  // close may change errno, so the reason for a failed write is kept for the message.
  const int saved = errno;
  // The order matters: close runs in either case, and the rename only after a complete write and a
  // good close.
  if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": cannot be written: " + std::strerror(written ? errno : saved);
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  const int folder = open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

// The pointers lead into records.fingers, so adding or removing records makes them invalid.
std::vector<const FingerRecord*> RecordsOfUser(const Records& records, const std::string& user) {
  std::vector<const FingerRecord*> found;
  for (const FingerRecord& record : records.fingers)
    if (record.user == user) found.push_back(&record);
  return found;
}

const FingerRecord* FindRecord(const Records& records, const std::string& user,
                               const std::string& finger) {
  for (const FingerRecord& record : records.fingers)
    if (record.user == user && record.finger == finger) return &record;
  return nullptr;
}

bool SlotRecorded(const Records& records, int slot) {
  return std::any_of(records.fingers.begin(), records.fingers.end(),
                     [slot](const FingerRecord& record) { return record.slot == slot; });
}

void AddPendingDeletes(Records* records, const std::vector<int>& slots) {
  auto& pending = records->pendingDeletes;
  for (int slot : slots)
    if (std::find(pending.begin(), pending.end(), slot) == pending.end()) pending.push_back(slot);
}

void RemovePendingDeletes(Records* records, const std::vector<int>& slots) {
  auto& pending = records->pendingDeletes;
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [&slots](int slot) {
                                 return std::find(slots.begin(), slots.end(), slot) != slots.end();
                               }),
                pending.end());
}

bool LockStateDir(const std::string& dir, bool* busy, std::string* error) {
  *busy = false;
  const std::string path = dir + kLockName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Left open on purpose: the lock lasts as long as the process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *busy = errno == EWOULDBLOCK;
    *error = *busy ? "the service is running (it holds " + path + ")"
                   : path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  return true;
}

std::string RecordsPath(const std::string& stateDir, int number) {
  return stateDir + "/module-" + std::to_string(number) + ".records";
}

std::string AsidePath(const std::string& recordsPath, const std::string& moduleId) {
  return recordsPath + ".module-" + moduleId;
}

std::vector<int> RemoveRecords(Records* records, const std::string& user,
                               const std::string& finger) {
  std::vector<int> slots;
  auto& list = records->fingers;
  for (auto it = list.begin(); it != list.end();) {
    if (it->user == user && (finger.empty() || it->finger == finger)) {
      slots.push_back(it->slot);
      // erase moves the later records forward and returns the next one, so the iterator is not
      // advanced here.
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  return slots;
}

}  // namespace morvexd
