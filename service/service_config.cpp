#include "service_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "MorvexAPIEx.h"

namespace morvexd {
namespace {

constexpr int kBaseSpeed = 9600;
// Pages count from 0, so identity_page takes 0 to 15.
constexpr int kNotepadPages = 16;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The whole text must be a number: for "9600x" the conversion stops at the x and the value is
// refused. *out is written only on success, so a refused value leaves the old setting.
bool ParseInt(const std::string& text, int low, int high, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ParseHex32(const std::string& text, uint32_t* out) {
  // Eight hex digits fill exactly 32 bits; the nine of 123456789 are refused before the
  // conversion.
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool ParseLink(const std::string& text, int* linkType) {
  if (text == "serial") {
    *linkType = DEVICE_COM;
  } else if (text == "usb") {
    *linkType = DEVICE_USB;
  } else if (text == "udisk") {
    *linkType = DEVICE_UDISK;
  } else {
    return false;
  }
  return true;
}

// One "key = value" of a [module] section; false when the value is not understood.
bool SetModuleKey(const std::string& key, const std::string& value, ModuleConfig* module) {
  if (key == "name") {
    module->name = value;
    return !value.empty();
  }
  if (key == "link") return ParseLink(value, &module->linkType);
  if (key == "path") {
    // The path must be absolute, so its meaning does not depend on the service's working folder.
    module->serialPath = value;
    return !value.empty() && value[0] == '/';
  }
  if (key == "port") return ParseInt(value, 1, 16, &module->port);
  if (key == "speed") {
    int speed = 0;
    // Only whole multiples from 9600 to 115200 pass, as the module config keeps the multiplier:
    // 115200 / 9600 = 12, while 1000 is below the range.
    if (!ParseInt(value, kBaseSpeed, 12 * kBaseSpeed, &speed) || speed % kBaseSpeed != 0)
      return false;
    module->baudMultiplier = speed / kBaseSpeed;
    return true;
  }
  if (key == "index") return ParseInt(value, 0, 126, &module->deviceIndex);
  if (key == "packet_size") return ParseInt(value, 0, 3, &module->packetSizeCode);
  if (key == "address") return ParseHex32(value, &module->address);
  if (key == "password") return ParsePassword(value, module);
  if (key == "identity_page") return ParseInt(value, 0, kNotepadPages - 1, &module->identityPage);
  return false;
}

// The file must be ours alone: it may hold passwords.
bool CheckOwnership(int fd, const std::string& path, std::string* error) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = path + ": not a regular file" + (S_ISFIFO(status.st_mode) ? " (a FIFO)" : "") +
             "; the configuration must be one";
    return false;
  }
  if (status.st_uid != 0 && status.st_uid != geteuid()) {
    *error = path + ": owned by another user (it must be root's)";
    return false;
  }
  if ((status.st_mode & 077) != 0) {
    *error = path + ": readable or writable by others (chmod 600 it)";
    return false;
  }
  return true;
}

std::string DefaultName(const ModuleConfig& module, size_t number) {
  std::ostringstream name;
  name << "Morvex fingerprint module " << number;
  // Only a serial module with a device path gets the suffix; the others are told apart by number
  // alone.
  if (module.linkType == DEVICE_COM && !module.serialPath.empty())
    name << " (" << module.serialPath << ")";
  return name.str();
}

}  // namespace

bool ParsePassword(const std::string& text, ModuleConfig* module) {
  uint32_t value = 0;
  if (!ParseHex32(text, &value)) return false;
  // A value of zero is stored as no password, however many zeros are written.
  module->hasPassword = value != 0;
  // Shifts of 24, 16, 8 and 0 put the top byte first: 01020304 becomes 1, 2, 3, 4.
  for (int i = 0; i < 4; ++i)
    module->password[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  return true;
}

bool LoadServiceConfig(const std::string& path, ServiceConfig* config, std::string* error) {
  // Not through a link, and without waiting for a writer if it is a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = path + (errno == ELOOP ? ": a symbolic link; name the configuration file itself"
                                    : ": " + std::string(std::strerror(errno)));
    return false;
  }
  if (!CheckOwnership(fd, path, error)) {
    close(fd);
    return false;
  }
  FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    close(fd);
    *error = path + ": cannot be read";
    return false;
  }
  *config = ServiceConfig{};
  char buffer[1024];
  int lineNumber = 0;
  bool ok = true;
  while (ok && std::fgets(buffer, sizeof buffer, file) != nullptr) {
    ++lineNumber;
    std::string line(buffer);
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::string where = path + " line " + std::to_string(lineNumber);
    if (line == "[module]") {
      config->modules.emplace_back();
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = where + ": expected key = value or [module]";
      ok = false;
      break;
    }
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (config->modules.empty()) {
      if (key == "state_dir") {
        config->stateDir = value;
        if (value.empty() || value[0] != '/') {
          *error = where + ": state_dir must be an absolute path";
          ok = false;
        }
        continue;
      }
      *error = where + ": '" + key + "' is not a setting before the first [module]";
      ok = false;
    } else if (!SetModuleKey(key, value, &config->modules.back())) {
      // A password's value stays out of the message.
      *error = where + ": '" + key + "' is not a module setting or its value is not understood";
      ok = false;
    }
  }
  std::fclose(file);
  if (!ok) return false;
  for (size_t i = 0; i < config->modules.size(); ++i) {
    ModuleConfig& module = config->modules[i];
    if (module.name.empty()) module.name = DefaultName(module, i);
  }
  return true;
}

}  // namespace morvexd
