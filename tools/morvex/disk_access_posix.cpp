// Why no mass-storage module was found, when the reason is access to /dev/sgN.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "link_open.h"

namespace morvex::cli {
namespace {

// Bounds the climb in IsUsbUnit, which has no other stop for a unit that is not on USB.
constexpr int kMaxAncestors = 16;

// The unit sits below a USB interface: some ancestor's subsystem is usb.
bool IsUsbUnit(const std::string& unitDir) {
  std::string dir = unitDir;
  // The path grows by "/.." per level. As "device" is a symbolic link, the system climbs from the
  // real device directory, not from the class directory. A level without a subsystem link is
  // passed over, because continue still runs the step.
  for (int level = 0; level < kMaxAncestors; ++level, dir += "/..") {
    char target[512];
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t length = readlink((dir + "/subsystem").c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    const char* leaf = std::strrchr(target, '/');
    // Only the last path component counts: a link ending in "/bus/usb" matches, one ending in
    // "/bus/scsi" does not.
    if (std::strcmp(leaf == nullptr ? target : leaf + 1, "usb") == 0) return true;
  }
  return false;
}

}  // namespace

void HintDiskAccess() {
  const char kClassDir[] = "/sys/class/scsi_generic";
  DIR* dir = opendir(kClassDir);
  if (dir == nullptr) return;
  std::string denied;
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "sg", 2) != 0) continue;
    if (!IsUsbUnit(std::string(kClassDir) + "/" + entry->d_name + "/device")) continue;
    const std::string node = std::string("/dev/") + entry->d_name;
    // Only a refusal of rights is collected; a node that is missing, for example, would not be
    // helped by the advice below. errno is read straight after the failed access call.
    if (access(node.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
      denied += " " + node;
    }
  }
  closedir(dir);
  if (denied.empty()) return;
  std::fprintf(stderr,
               "morvex: no access to the USB disk unit(s)%s: join the group that owns them "
               "(ls -l /dev/sg*), or add a udev rule such as\n"
               "  SUBSYSTEM==\"scsi_generic\", SUBSYSTEMS==\"usb\", MODE=\"0660\", "
               "GROUP=\"plugdev\"\n",
               denied.c_str());
}

}  // namespace morvex::cli
