#include "authorization.h"

#include <polkit/polkit.h>
#include <pwd.h>

#include <memory>
#include <vector>

#include "records.h"

namespace morvexd {
namespace {

constexpr int kBusCallTimeoutMs = 5000;
PolkitAuthority* authority = nullptr;

struct PendingCheck {
  std::string busName;
  std::vector<std::string> actions;  // still to ask, last first
  std::function<void(bool, const std::string&)> done;
};

void AskNext(std::unique_ptr<PendingCheck> check);

// Takes back ownership of the check that AskNext released, so every return path frees it. A
// missing answer counts as a refusal.
void OnChecked(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCheck> check(static_cast<PendingCheck*>(data));
  GError* error = nullptr;
  PolkitAuthorizationResult* answer =
      polkit_authority_check_authorization_finish(POLKIT_AUTHORITY(source), result, &error);
  const std::string action = check->actions.back();
  if (answer == nullptr) {
    const std::string why = std::string("polkit did not answer for ") + action + ": " +
                            (error != nullptr ? error->message : "no reason");
    g_clear_error(&error);
    check->done(false, why);
    return;
  }
  const bool granted = polkit_authorization_result_get_is_authorized(answer);
  g_object_unref(answer);
  if (!granted) {
    check->done(false, "Not Authorized: " + action);
    return;
  }
  // Only a granted action is removed, so an empty list in AskNext means that all were granted.
  check->actions.pop_back();
  AskNext(std::move(check));
}

void AskNext(std::unique_ptr<PendingCheck> check) {
  if (check->actions.empty()) {
    check->done(true, "");
    return;
  }
  const std::string& action = check->actions.back();
  // Enrolling and naming other users may ask the user for a password; verifying (a login
  // screen, sudo) never does.
  const PolkitCheckAuthorizationFlags flags =
      action == kVerifyAction ? POLKIT_CHECK_AUTHORIZATION_FLAGS_NONE
                              : POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION;
  PolkitSubject* subject = polkit_system_bus_name_new(check->busName.c_str());
  // Ownership passes to OnChecked through the data pointer. The action text stays valid during the
  // call because release() does not free the check.
  polkit_authority_check_authorization(authority, subject, action.c_str(), nullptr, flags, nullptr,
                                       OnChecked, check.release());
  g_object_unref(subject);
}

}  // namespace

bool IdentifyCaller(GDBusMethodInvocation* invocation, Caller* caller, std::string* error) {
  caller->busName = g_dbus_method_invocation_get_sender(invocation);
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_method_invocation_get_connection(invocation), "org.freedesktop.DBus",
      "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
      g_variant_new("(s)", caller->busName.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kBusCallTimeoutMs, nullptr, &failure);
  if (reply == nullptr) {
    *error = std::string("cannot tell who is calling: ") + failure->message;
    g_error_free(failure);
    return false;
  }
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  caller->uid = uid;
  const passwd* account = getpwuid(uid);
  if (account == nullptr) {
    *error = "the calling user has no account name";
    return false;
  }
  // getpwuid returns static storage that a later lookup may overwrite, so the name is copied.
  caller->user = account->pw_name;
  return true;
}

bool ResolveUser(const Caller& caller, const std::string& requested, std::string* user,
                 std::vector<std::string>* actions, bool* exists) {
  // The records keep names between blanks: a name with one cannot be stored.
  *exists = true;
  if (requested.empty() || requested == caller.user) {
    *user = caller.user;
    return IsStorableUserName(*user);
  }
  if (!IsStorableUserName(requested)) return false;
  *exists = getpwnam(requested.c_str()) != nullptr;
  *user = requested;
  actions->push_back(kSetUsernameAction);
  return true;
}

bool StartAuthorization(std::string* error) {
  GError* failure = nullptr;
  authority = polkit_authority_get_sync(nullptr, &failure);
  if (authority == nullptr) {
    *error = std::string("cannot reach polkit: ") + failure->message;
    g_error_free(failure);
    return false;
  }
  return true;
}

void Authorize(const Caller& caller, std::vector<std::string> actions,
               std::function<void(bool granted, const std::string& why)> done) {
  // Here, and for an empty action list, done runs before Authorize returns; otherwise it runs
  // later from the main loop. Callers must cope with both.
  if (caller.uid == 0) {
    done(true, "");
    return;
  }
  auto check = std::make_unique<PendingCheck>();
  check->busName = caller.busName;
  // Reversed so that pop_back follows the given order: {verify, setusername} is stored as
  // {setusername, verify}, and verify is asked first.
  check->actions.assign(actions.rbegin(), actions.rend());
  check->done = std::move(done);
  AskNext(std::move(check));
}

}  // namespace morvexd
