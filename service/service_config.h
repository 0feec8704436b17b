// The service's configuration file: the state folder and one section per module. It may
// hold module passwords, so it must be readable by its owner (root) only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvexd {

constexpr const char* kDefaultConfigPath = "/etc/morvexd.conf";
constexpr const char* kDefaultStateDir = "/var/lib/morvexd";

struct ModuleConfig {
  std::string name;        // the Device's "name" property
  int linkType = 1;        // DEVICE_COM, DEVICE_USB or DEVICE_UDISK
  std::string serialPath;  // serial: the device file; empty: COM<port> as the library names it
  int port = 1;            // serial: COM1..COM16
  int baudMultiplier = 6;  // serial: speed / 9600
  int deviceIndex = 0;     // the USB links: which module
  int packetSizeCode = 2;
  uint32_t address = 0xFFFFFFFF;
  bool hasPassword = false;
  uint8_t password[4] = {};  // most significant byte first, as the module takes it
  int identityPage = 15;     // the notepad page that names the module to the service
};

struct ServiceConfig {
  std::string stateDir = kDefaultStateDir;
  std::vector<ModuleConfig> modules;
};

// Reads `path`. false with *error set when the file is missing, readable by anyone but its
// owner, owned by another user than root or us, or not understood (the line is named; a
// password's value never appears in an error).
bool LoadServiceConfig(const std::string& path, ServiceConfig* config, std::string* error);

// "0"/"" is no password; up to 8 hex digits otherwise. false when not a hex number.
bool ParsePassword(const std::string& text, ModuleConfig* module);

}  // namespace morvexd
