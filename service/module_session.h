// One module as the worker thread that owns it sees it: the library handle, the library size
// and the identifier kept on its notepad. Only that thread calls these (calls on one handle
// must not overlap).
#pragma once

#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "service_config.h"

namespace morvexd {

struct ModuleSession {
  ModuleConfig config;
  MorvexHandle handle = nullptr;
  int librarySize = 0;
  std::string moduleId;  // hex of the identifier on the notepad page
};

// A status that means the link or the module is gone rather than a refusal.
inline bool LinkLost(int status) {
  return status < 0;
}

// Opens the link, verifies the password, reads the library size and the module's identifier
// (writing a new one to a module that has none). false with *error; the handle is closed then.
bool ConnectModule(ModuleSession* session, std::string* error);
void DisconnectModule(ModuleSession* session);
bool Connected(const ModuleSession& session);

// The occupied slots of the library from the module's index table. A library status (< 0:
// the link is gone) or 0.
int ReadOccupiedSlots(ModuleSession* session, std::vector<bool>* occupied);

// Sets a new module password (the configured one is verified first by ConnectModule).
int ChangeModulePassword(ModuleSession* session, const uint8_t newPassword[4]);

}  // namespace morvexd
