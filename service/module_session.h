// One module as the worker thread that owns it sees it: the library handle, the library size
// and the identifier kept on its notepad. Only that thread calls these (calls on one handle
// must not overlap); other threads may only read how long the running call has lasted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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
  // When the library call now running began (NowMs), 0 between calls.
  std::atomic<int64_t> callStartedMs{0};
};

// The service's own status for a module that asks for a password and refuses the
// configured one (or none is configured). Negative: the module counts as unreachable.
constexpr int kPasswordRefused = -100;

// A status that means the link or the module is gone rather than a refusal.
inline bool LinkLost(int status) {
  return status < 0;
}

// The library's text for a status, or the service's own for kPasswordRefused.
std::string StatusText(int status);

// Monotonic milliseconds.
int64_t NowMs();

// Runs one library call on the module, marked as running for the watchdog. When the module
// refuses it for want of the password (a power cycle forgets it), the configured password is
// verified once and the call repeated; a module that still refuses gives kPasswordRefused.
int Command(ModuleSession* session, const std::function<int()>& call);

// Opens the link, verifies the password, reads the library size and the module's identifier
// (writing a new one to a module that has none, unless `writeIdentity` is false: moduleId is
// empty then). false with *error; the handle is closed then.
bool ConnectModule(ModuleSession* session, std::string* error, bool writeIdentity = true);
void DisconnectModule(ModuleSession* session);
bool Connected(const ModuleSession& session);

// A quick "is anyone there": verifies the configured password (or the empty one), which the
// library waits for 1 s at most, where most commands wait 8 s. 0, kPasswordRefused, or < 0.
int ProbeModule(ModuleSession* session);

enum class Proof { kSame, kOther, kLost };
// Reads the identifier again (connecting first when not connected): kSame when the module
// that answers now is the one `expectedId` names. kOther and kLost disconnect, so that the
// next connection treats the module as new.
Proof ProveModule(ModuleSession* session, const std::string& expectedId);

// ProveModule after a probe, so that a silent module costs the probe's 1 s, not a command's
// 8 s.
Proof ProbeAndProve(ModuleSession* session, const std::string& expectedId);

// The occupied slots of the library from the module's index table. A library status (< 0:
// the link is gone) or 0.
int ReadOccupiedSlots(ModuleSession* session, std::vector<bool>* occupied);

// Sets a new module password (the configured one is verified first by ConnectModule).
int ChangeModulePassword(ModuleSession* session, const uint8_t newPassword[4]);

}  // namespace morvexd
