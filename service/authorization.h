// Who calls, and whether polkit lets them: the interface's actions (verify, enroll,
// setusername), asked of polkit for the caller's bus name. Root passes without asking.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace morvexd {

constexpr const char* kVerifyAction = "net.reactivated.fprint.device.verify";
constexpr const char* kEnrollAction = "net.reactivated.fprint.device.enroll";
constexpr const char* kSetUsernameAction = "net.reactivated.fprint.device.setusername";

struct Caller {
  std::string busName;
  uid_t uid = 0;
  std::string user;  // the account name of uid
};

// Asks the bus which user sent the call. false with a message when the bus cannot say or the
// uid has no account name.
bool IdentifyCaller(GDBusMethodInvocation* invocation, Caller* caller, std::string* error);

// The user that `requested` names for `caller`: the caller's own for "", else `requested`.
// Adds setusername to `actions` when it is another user's. *exists tells whether an account
// has that name: a removed account's prints can still be listed and deleted. false when the
// name cannot be stored in the records (or the caller's own has no account).
bool ResolveUser(const Caller& caller, const std::string& requested, std::string* user,
                 std::vector<std::string>* actions, bool* exists);

// Connects to polkit once, at start-up.
bool StartAuthorization(std::string* error);

// Runs `done(true, "")` on the main thread when polkit grants the caller every action, or
// `done(false, why)` at the first it refuses (or cannot answer).
void Authorize(const Caller& caller, std::vector<std::string> actions,
               std::function<void(bool granted, const std::string& why)> done);

}  // namespace morvexd
