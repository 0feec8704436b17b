#include "private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace morvex::sim {
namespace {

constexpr mode_t kOwnerOnly = 0600;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// The rename is only durable once the folder's entry is on disk too; a folder that cannot be
// opened or synced (some file systems) does not undo the replacement.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& text) {
  // mkostemp creates a fresh name with O_EXCL and mode 0600: nothing already there, link or
  // file, is ever opened.
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "morvex-sim: cannot save the state to %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  bool ok = fchmod(fd, kOwnerOnly) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  int failure = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    std::fprintf(stderr, "morvex-sim: cannot save the state to %s: %s\n", path.c_str(),
                 std::strerror(failure));
    unlink(name.data());
    return false;
  }
  SyncFolder(FolderOf(path));
  return true;
}

std::FILE* CreatePrivateLog(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kOwnerOnly);
  struct stat found {};
  bool ok = fd >= 0 && fstat(fd, &found) == 0;
  // A file left from an earlier run becomes private too before it gets this run's traffic;
  // a terminal or a pipe named as the log is written as it is.
  if (ok && S_ISREG(found.st_mode)) ok = fchmod(fd, kOwnerOnly) == 0 && ftruncate(fd, 0) == 0;
  std::FILE* file = ok ? fdopen(fd, "w") : nullptr;
  if (file == nullptr) {
    std::fprintf(stderr, "morvex-sim: cannot write the log %s: %s\n", path.c_str(),
                 std::strerror(errno));
    if (fd >= 0) close(fd);
  }
  return file;
}

}  // namespace morvex::sim
