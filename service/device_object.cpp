#include "device_object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "finger_names.h"

namespace morvexd {
namespace {

constexpr const char* kErrorPrefix = "net.reactivated.Fprint.Error.";
constexpr const char* kDevicePathPrefix = "/net/reactivated/Fprint/Device/";
constexpr int kEnrollStages = 2;  // the module merges two captures
constexpr guint kLookPeriodSeconds = 2;
constexpr guint kWatchdogPeriodMs = 500;
// An empty sensor, a match or a notepad read answer within a fraction of a second: a call
// unanswered this long means the module is silent, and the action ends (the library's own
// limits, 8 s for most commands, are longer than a login prompt can wait for several).
constexpr int64_t kCallLimitMs = 3000;

// Sends the error and consumes the invocation, so the caller must not reply to it again. The name
// is only the suffix: "Internal" goes out as "net.reactivated.Fprint.Error.Internal".
void ReplyError(GDBusMethodInvocation* invocation, const char* name, const std::string& text) {
  const std::string full = std::string(kErrorPrefix) + name;
  g_dbus_method_invocation_return_dbus_error(invocation, full.c_str(), text.c_str());
}

const char* DisconnectedStatus(bool enrolment) {
  return enrolment ? "enroll-disconnected" : "verify-disconnected";
}

std::string SlotList(const std::vector<int>& slots) {
  std::string text;
  for (int slot : slots)
    text += (text.empty() ? "" : ",") + std::to_string(slot);
  return text;
}

}  // namespace

DeviceObject::DeviceObject(int number, const ModuleConfig& config, const std::string& recordsPath)
    : config_(config),
      path_(kDevicePathPrefix + std::to_string(number)),
      recordsPath_(recordsPath) {}

DeviceObject::~DeviceObject() {
  if (lookTimer_ != 0) g_source_remove(lookTimer_);
  if (watchdogTimer_ != 0) g_source_remove(watchdogTimer_);
  if (stop_ != nullptr) *stop_ = true;
  worker_.reset();
  if (claim_ != nullptr) g_bus_unwatch_name(claim_->watch);
  if (object_ != nullptr) {
    g_dbus_object_manager_server_unexport(objects_, path_.c_str());
    g_object_unref(object_);
  }
  if (skeleton_ != nullptr) g_object_unref(skeleton_);
}

bool DeviceObject::Shutdown(int limitMs) {
  // Raising the flag first gives a running action the chance to end within the limit. Without a
  // worker there is nothing to wait for, and the answer is true.
  if (stop_ != nullptr) *stop_ = true;
  return worker_ == nullptr || worker_->StopWithin(limitMs);
}

bool DeviceObject::Start(GDBusObjectManagerServer* objects, std::string* error) {
  if (!LoadRecords(recordsPath_, &records_, error)) return false;
  skeleton_ = fprint_device_skeleton_new();
  fprint_device_set_name(skeleton_, config_.name.c_str());
  fprint_device_set_num_enroll_stages(skeleton_, -1);
  fprint_device_set_scan_type(skeleton_, "press");
  fprint_device_set_finger_present(skeleton_, FALSE);
  fprint_device_set_finger_needed(skeleton_, FALSE);
  g_signal_connect(skeleton_, "handle-claim", G_CALLBACK(OnClaim), this);
  g_signal_connect(skeleton_, "handle-release", G_CALLBACK(OnRelease), this);
  g_signal_connect(skeleton_, "handle-list-enrolled-fingers", G_CALLBACK(OnListEnrolledFingers),
                   this);
  g_signal_connect(skeleton_, "handle-delete-enrolled-fingers", G_CALLBACK(OnDeleteEnrolledFingers),
                   this);
  g_signal_connect(skeleton_, "handle-delete-enrolled-fingers2",
                   G_CALLBACK(OnDeleteEnrolledFingers2), this);
  g_signal_connect(skeleton_, "handle-delete-enrolled-finger", G_CALLBACK(OnDeleteEnrolledFinger),
                   this);
  g_signal_connect(skeleton_, "handle-enroll-start", G_CALLBACK(OnEnrollStart), this);
  g_signal_connect(skeleton_, "handle-enroll-stop", G_CALLBACK(OnEnrollStop), this);
  g_signal_connect(skeleton_, "handle-verify-start", G_CALLBACK(OnVerifyStart), this);
  g_signal_connect(skeleton_, "handle-verify-stop", G_CALLBACK(OnVerifyStop), this);
  // Under the service's object manager, as clients built on an object manager expect.
  objects_ = objects;
  object_ = g_dbus_object_skeleton_new(path_.c_str());
  g_dbus_object_skeleton_add_interface(object_, G_DBUS_INTERFACE_SKELETON(skeleton_));
  g_dbus_object_manager_server_export(objects_, object_);
  worker_ = std::make_unique<ModuleWorker>(config_);
  LookForModule();
  lookTimer_ = g_timeout_add_seconds(kLookPeriodSeconds, OnLookTimer, this);
  watchdogTimer_ = g_timeout_add(kWatchdogPeriodMs, OnWatchdog, this);
  return true;
}

// ---- The module -------------------------------------------------------------------------------

void DeviceObject::LookForModule() {
  // Without looking_, each timer tick during a slow connection attempt would queue one more look.
  if (connected_ || looking_) return;
  looking_ = true;
  worker_->Post([this](ModuleSession* session) {
    std::string why;
    std::vector<bool> occupied;
    bool ok = ConnectModule(session, &why);
    if (ok) {
      // A connection alone is not enough: ModuleFound needs the occupied slots to prune the
      // records, so a failed read drops the link and counts as not found.
      const int status = ReadOccupiedSlots(session, &occupied);
      if (status != 0) {
        why = "reading the index table failed: " + std::to_string(status);
        DisconnectModule(session);
        ok = false;
      }
    }
    // The session belongs to the worker; copying the identifier here means that the main-thread
    // callback need not touch it.
    const std::string moduleId = session->moduleId;
    RunOnMain([this, ok, why, moduleId, occupied] {
      looking_ = false;
      if (ok) {
        ModuleFound(moduleId, occupied);
      } else {
        ModuleLost(why);
      }
    });
  });
}

gboolean DeviceObject::OnLookTimer(gpointer data) {
  auto* device = static_cast<DeviceObject*>(data);
  if (device->connected_) {
    device->CheckIdleModule();
  } else {
    device->LookForModule();
  }
  return G_SOURCE_CONTINUE;
}

void DeviceObject::CheckIdleModule() {
  if (checking_ || looking_ || action_ != Action::kNone || actionJobs_ > 0) return;
  checking_ = true;
  const std::string expected = records_.moduleId;
  worker_->Post([this, expected](ModuleSession* session) {
    // Only a module already connected is checked: a lost one is the look's.
    Proof proof = Proof::kLost;
    if (Connected(*session)) proof = ProbeAndProve(session, expected);
    RunOnMain([this, proof] {
      checking_ = false;
      if (proof != Proof::kSame && connected_) ModuleNotProven(proof, "while idle");
    });
  });
}

void DeviceObject::ModuleNotProven(Proof proof, const std::string& when) {
  if (proof == Proof::kOther) {
    g_warning("%s: another module answers %s; looking at it again", path_.c_str(), when.c_str());
    connected_ = false;
    LookForModule();
  } else {
    ModuleLost("no answer " + when);
  }
}

gboolean DeviceObject::OnWatchdog(gpointer data) {
  static_cast<DeviceObject*>(data)->Watchdog();
  return G_SOURCE_CONTINUE;
}

void DeviceObject::Watchdog() {
  if (action_ == Action::kNone || actionDone_ || !WorkerStuck()) return;
  const bool enrolment = action_ == Action::kEnrol;
  g_warning("%s: %s for %s ended: the module has not answered for %d s", path_.c_str(),
            enrolment ? "enrolment" : "verification", claim_->user.c_str(),
            static_cast<int>(kCallLimitMs / 1000));
  // The worker leaves the procedure as soon as its call returns.
  if (stop_ != nullptr) *stop_ = true;
  ModuleLost("no answer");
  EmitStatus(action_, DisconnectedStatus(enrolment), true);
}

// On false the changed records_ stay in memory. Callers that must not keep an unsaved change
// restore their own copy, as DeleteRecords and FinishEnrolment do.
bool DeviceObject::SaveOrLog() {
  std::string error;
  if (SaveRecords(recordsPath_, records_, &error)) return true;
  g_warning("%s: %s", path_.c_str(), error.c_str());
  return false;
}

void DeviceObject::TakeBackAside(const std::string& moduleId) {
  const std::string aside = AsidePath(recordsPath_, moduleId);
  struct stat status {};
  if (lstat(aside.c_str(), &status) != 0) return;
  Records back;
  std::string error;
  if (!LoadRecords(aside, &back, &error) || back.moduleId != moduleId) {
    g_warning("%s: the records kept aside for this module cannot be used: %s", path_.c_str(),
              error.empty() ? "another module's" : error.c_str());
    return;
  }
  records_ = back;
  if (SaveOrLog()) unlink(aside.c_str());
  g_message("%s: the module %s is back; its records from %s are used again", path_.c_str(),
            moduleId.c_str(), aside.c_str());
}

void DeviceObject::ModuleFound(const std::string& moduleId, const std::vector<bool>& occupied) {
  bool changed = false;
  if (records_.moduleId != moduleId) {
    if (!records_.moduleId.empty()) {
      // Another module (or one whose notepad was rewritten): its slots are not the ones the
      // records name. Keep the old records aside; start with none.
      const std::string aside = AsidePath(recordsPath_, records_.moduleId);
      g_warning(
          "%s: the module is not the one the records belong to (identifier %s, records "
          "for %s); records moved to %s",
          path_.c_str(), moduleId.c_str(), records_.moduleId.c_str(), aside.c_str());
      if (rename(recordsPath_.c_str(), aside.c_str()) != 0)
        g_warning("%s: cannot move the records aside", path_.c_str());
    }
    records_ = Records{};
    records_.moduleId = moduleId;
    TakeBackAside(moduleId);
    changed = true;
  }
  // A record whose slot the module no longer holds can never match: drop it.
  auto& list = records_.fingers;
  const auto gone = [&occupied](const FingerRecord& record) {
    return record.slot >= static_cast<int>(occupied.size()) ||
           !occupied[static_cast<size_t>(record.slot)];
  };
  for (const FingerRecord& record : list)
    if (gone(record))
      g_warning("%s: slot %d (%s of %s) is empty on the module; record dropped", path_.c_str(),
                record.slot, record.finger.c_str(), record.user.c_str());
  const size_t before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(), gone), list.end());
  changed = changed || list.size() != before;
  // A pending delete whose slot is empty already is done.
  std::vector<int> emptied;
  for (int slot : records_.pendingDeletes)
    if (slot >= static_cast<int>(occupied.size()) || !occupied[static_cast<size_t>(slot)])
      emptied.push_back(slot);
  RemovePendingDeletes(&records_, emptied);
  changed = changed || !emptied.empty();
  if (changed) SaveOrLog();
  connected_ = true;
  lastProblem_.clear();
  g_message("%s: module %s ready (%zu slots, %zu prints recorded)", path_.c_str(), moduleId.c_str(),
            occupied.size(), list.size());
  DeletePending(nullptr);
}

// Clearing connected_ is what makes the next timer tick look again. Failed looks repeat every two
// seconds, so the warning is written only when the reason differs from the last one.
void DeviceObject::ModuleLost(const std::string& why) {
  connected_ = false;
  if (why != lastProblem_) g_warning("%s: module not reachable: %s", path_.c_str(), why.c_str());
  lastProblem_ = why;
}

// ---- Claims -------------------------------------------------------------------------------------

gboolean DeviceObject::OnClaim(FprintDevice*, GDBusMethodInvocation* invocation,
                               const gchar* username, gpointer self) {
  static_cast<DeviceObject*>(self)->Claim(invocation, username);
  // TRUE tells the skeleton that the call is taken care of, even though the reply may come later
  // from a polkit or worker callback. The other handlers do the same, so the method they call has
  // to send the reply, on failure too.
  return TRUE;
}

gboolean DeviceObject::OnRelease(FprintDevice*, GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<DeviceObject*>(self)->Release(invocation);
  return TRUE;
}

void DeviceObject::Claim(GDBusMethodInvocation* invocation, const std::string& username) {
  Caller caller;
  std::string error;
  if (!IdentifyCaller(invocation, &caller, &error)) {
    ReplyError(invocation, "Internal", error);
    return;
  }
  if (claim_ != nullptr) {
    ReplyError(invocation, "AlreadyInUse", "Device was already claimed");
    return;
  }
  std::string user;
  std::vector<std::string> actions;
  bool exists = true;
  if (!ResolveUser(caller, username, &user, &actions, &exists)) {
    ReplyError(invocation, "Internal", "No such user");
    return;
  }
  // Claiming is for verifying or enrolling: either right will do.
  Authorize(caller, actions,
            [this, invocation, caller, user, exists](bool granted, const std::string& why) {
              if (!granted) {
                ReplyError(invocation, "PermissionDenied", why);
                return;
              }
              Authorize(
                  caller, {kVerifyAction},
                  [this, invocation, caller, user, exists](bool mayVerify, const std::string&) {
                    const auto finish = [this, invocation, caller, user, exists](
                                            bool allowed, const std::string& why) {
                      if (!allowed) {
                        ReplyError(invocation, "PermissionDenied", why);
                        return;
                      }
                      if (claim_ != nullptr) {
                        ReplyError(invocation, "AlreadyInUse", "Device was already claimed");
                        return;
                      }
                      claim_ = std::make_unique<ClaimHolder>();
                      claim_->busName = caller.busName;
                      claim_->user = user;
                      claim_->accountExists = exists;
                      claim_->watch = g_bus_watch_name_on_connection(
                          g_dbus_method_invocation_get_connection(invocation),
                          caller.busName.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                          OnClaimHolderVanished, this, nullptr);
                      fprint_device_set_num_enroll_stages(skeleton_, kEnrollStages);
                      fprint_device_complete_claim(skeleton_, invocation);
                    };
                    if (mayVerify) {
                      finish(true, "");
                    } else {
                      Authorize(caller, {kEnrollAction}, finish);
                    }
                  });
            });
}

void DeviceObject::Release(GDBusMethodInvocation* invocation) {
  Caller caller;
  if (!CallerHoldsClaim(invocation, &caller)) return;
  // A verification released before its end ends as one that did not match.
  if (action_ == Action::kVerify && !actionDone_) {
    g_message("%s: verification for %s released before its end: no match", path_.c_str(),
              claim_->user.c_str());
    EmitStatus(Action::kVerify, "verify-no-match", true);
  }
  DropClaim();
  fprint_device_complete_release(skeleton_, invocation);
}

// Sends the error reply itself before returning false, so callers just return. The match is on the
// bus name, not the account: a second connection of the same user does not hold the claim.
bool DeviceObject::CallerHoldsClaim(GDBusMethodInvocation* invocation, Caller* caller) {
  std::string error;
  if (!IdentifyCaller(invocation, caller, &error)) {
    ReplyError(invocation, "Internal", error);
    return false;
  }
  if (claim_ == nullptr || claim_->busName != caller->busName) {
    ReplyError(invocation, "ClaimDevice", "Device was not claimed before use");
    return false;
  }
  return true;
}

// Runs `then` only if polkit grants the action and the same bus name still holds the claim, which
// may have ended during the question. That is why `then` can use claim_->user without a null test.
void DeviceObject::WhenAllowed(GDBusMethodInvocation* invocation, const Caller& caller,
                               const char* action, std::function<void()> then) {
  Authorize(caller, {action},
            [this, invocation, caller, then](bool granted, const std::string& why) {
              if (!granted) {
                ReplyError(invocation, "PermissionDenied", why);
              } else if (claim_ == nullptr || claim_->busName != caller.busName) {
                ReplyError(invocation, "ClaimDevice", "Device was not claimed before use");
              } else {
                then();
              }
            });
}

void DeviceObject::DropClaim() {
  // The action has to end with the claim. Otherwise action_ would stay set and the next holder
  // would be told that the device is busy.
  if (action_ != Action::kNone) EndAction();
  if (claim_ != nullptr) g_bus_unwatch_name(claim_->watch);
  claim_.reset();
  fprint_device_set_num_enroll_stages(skeleton_, -1);
}

void DeviceObject::OnClaimHolderVanished(GDBusConnection*, const gchar* name, gpointer self) {
  auto* device = static_cast<DeviceObject*>(self);
  // The name test ignores a late notice about an earlier holder, which must not end the present
  // claim.
  if (device->claim_ == nullptr || device->claim_->busName != name) return;
  g_message("%s: %s left the bus; its claim ends", device->path_.c_str(), name);
  device->DropClaim();
}

// ---- Records ------------------------------------------------------------------------------------

gboolean DeviceObject::OnListEnrolledFingers(FprintDevice*, GDBusMethodInvocation* invocation,
                                             const gchar* username, gpointer self) {
  static_cast<DeviceObject*>(self)->ListFingers(invocation, username);
  return TRUE;
}

gboolean DeviceObject::OnDeleteEnrolledFingers(FprintDevice*, GDBusMethodInvocation* invocation,
                                               const gchar* username, gpointer self) {
  static_cast<DeviceObject*>(self)->DeleteForUser(invocation, username);
  return TRUE;
}

gboolean DeviceObject::OnDeleteEnrolledFingers2(FprintDevice*, GDBusMethodInvocation* invocation,
                                                gpointer self) {
  // An empty finger stands for all of the claimed user's fingers, and having none then counts as
  // success; a named finger has to exist.
  static_cast<DeviceObject*>(self)->DeleteClaimed(invocation, "");
  return TRUE;
}

gboolean DeviceObject::OnDeleteEnrolledFinger(FprintDevice*, GDBusMethodInvocation* invocation,
                                              const gchar* finger, gpointer self) {
  auto* device = static_cast<DeviceObject*>(self);
  if (!IsFingerName(finger)) {
    ReplyError(invocation, "InvalidFingername", "Invalid finger name");
    return TRUE;
  }
  device->DeleteClaimed(invocation, finger);
  return TRUE;
}

void DeviceObject::ListFingers(GDBusMethodInvocation* invocation, const std::string& username) {
  Caller caller;
  std::string error;
  if (!IdentifyCaller(invocation, &caller, &error)) {
    ReplyError(invocation, "Internal", error);
    return;
  }
  std::string user;
  std::vector<std::string> actions{kVerifyAction};
  bool exists = true;
  if (!ResolveUser(caller, username, &user, &actions, &exists)) {
    ReplyError(invocation, "NoEnrolledPrints", "No such user");
    return;
  }
  Authorize(caller, actions, [this, invocation, user](bool granted, const std::string& why) {
    if (!granted) {
      ReplyError(invocation, "PermissionDenied", why);
      return;
    }
    std::vector<const gchar*> names;
    for (const FingerRecord* record : RecordsOfUser(records_, user))
      names.push_back(record->finger.c_str());
    if (names.empty()) {
      ReplyError(invocation, "NoEnrolledPrints", "Failed to discover prints");
      return;
    }
    names.push_back(nullptr);
    fprint_device_complete_list_enrolled_fingers(skeleton_, invocation, names.data());
  });
}

void DeviceObject::DeleteForUser(GDBusMethodInvocation* invocation, const std::string& username) {
  Caller caller;
  std::string error;
  if (!IdentifyCaller(invocation, &caller, &error)) {
    ReplyError(invocation, "Internal", error);
    return;
  }
  if (claim_ != nullptr && claim_->busName != caller.busName) {
    ReplyError(invocation, "AlreadyInUse", "Device was already claimed");
    return;
  }
  std::string user;
  std::vector<std::string> actions{kEnrollAction};
  bool exists = true;
  if (!ResolveUser(caller, username, &user, &actions, &exists)) {
    ReplyError(invocation, "PrintsNotDeleted", "No such user");
    return;
  }
  Authorize(caller, actions, [this, invocation, user](bool granted, const std::string& why) {
    if (!granted) {
      ReplyError(invocation, "PermissionDenied", why);
      return;
    }
    DeleteRecords(invocation, user, "", false);
  });
}

void DeviceObject::DeleteClaimed(GDBusMethodInvocation* invocation, const std::string& finger) {
  Caller caller;
  if (!CallerHoldsClaim(invocation, &caller)) return;
  WhenAllowed(invocation, caller, kEnrollAction, [this, invocation, finger] {
    DeleteRecords(invocation, claim_->user, finger, !finger.empty());
  });
}

// The records go first: once they are gone the templates authenticate no one, even if the
// module cannot delete them now.
void DeviceObject::DeleteRecords(GDBusMethodInvocation* invocation, const std::string& user,
                                 const std::string& finger, bool mustExist) {
  if (action_ != Action::kNone) {
    ReplyError(invocation, "AlreadyInUse", "Device is busy");
    return;
  }
  const Records before = records_;
  const std::vector<int> slots = RemoveRecords(&records_, user, finger);
  if (slots.empty()) {
    if (mustExist) {
      ReplyError(invocation, "NoEnrolledPrints", "Fingerprint not enrolled");
    } else if (finger.empty()) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    return;
  }
  // Until the module has deleted them the templates stay pending, so that a module that is
  // away now deletes them when it is back.
  AddPendingDeletes(&records_, slots);
  if (!SaveOrLog()) {
    records_ = before;
    ReplyError(invocation, "PrintsNotDeleted", "Failed to delete the records");
    return;
  }
  g_message("%s: deleted %zu print(s) of %s (slots %s)", path_.c_str(), slots.size(), user.c_str(),
            SlotList(slots).c_str());
  DeletePending([invocation](bool allDeleted) {
    if (allDeleted) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      ReplyError(invocation, "PrintsNotDeletedFromDevice",
                 "Deleted from the records; the module deletes the template when it is back");
    }
  });
}

void DeviceObject::DeletePending(std::function<void(bool allDeleted)> done) {
  const std::vector<int> slots = records_.pendingDeletes;
  if (slots.empty() || !connected_ || WorkerStuck()) {
    if (!slots.empty())
      g_message("%s: the module is not reachable; slots %s are deleted when it is back",
                path_.c_str(), SlotList(slots).c_str());
    if (done) done(slots.empty());
    return;
  }
  const std::string expected = records_.moduleId;
  worker_->Post([this, slots, expected, done](ModuleSession* session) {
    const Proof proof = ProbeAndProve(session, expected);
    const std::vector<int> deleted =
        proof == Proof::kSame ? DeleteSlots(session, slots) : std::vector<int>{};
    RunOnMain([this, slots, expected, done, proof, deleted] {
      if (records_.moduleId == expected && !deleted.empty()) {
        RemovePendingDeletes(&records_, deleted);
        SaveOrLog();
        g_message("%s: the module deleted the templates in slots %s", path_.c_str(),
                  SlotList(deleted).c_str());
      }
      if (deleted.size() != slots.size())
        g_message("%s: slots %s wait to be deleted from the module", path_.c_str(),
                  SlotList(records_.pendingDeletes).c_str());
      if (proof != Proof::kSame && connected_) ModuleNotProven(proof, "while deleting");
      if (done) done(deleted.size() == slots.size());
    });
  });
}

// ---- Enrolment and verification ---------------------------------------------------------------

gboolean DeviceObject::OnEnrollStart(FprintDevice*, GDBusMethodInvocation* invocation,
                                     const gchar* finger, gpointer self) {
  static_cast<DeviceObject*>(self)->EnrollStart(invocation, finger);
  return TRUE;
}

gboolean DeviceObject::OnEnrollStop(FprintDevice*, GDBusMethodInvocation* invocation,
                                    gpointer self) {
  static_cast<DeviceObject*>(self)->StopAction(invocation, Action::kEnrol);
  return TRUE;
}

gboolean DeviceObject::OnVerifyStart(FprintDevice*, GDBusMethodInvocation* invocation,
                                     const gchar* finger, gpointer self) {
  static_cast<DeviceObject*>(self)->VerifyStart(invocation, finger);
  return TRUE;
}

gboolean DeviceObject::OnVerifyStop(FprintDevice*, GDBusMethodInvocation* invocation,
                                    gpointer self) {
  static_cast<DeviceObject*>(self)->StopAction(invocation, Action::kVerify);
  return TRUE;
}

bool DeviceObject::WorkerStuck() const {
  return worker_->CallRunningMs() >= kCallLimitMs;
}

bool DeviceObject::ReadyForAction(GDBusMethodInvocation* invocation) {
  if (action_ != Action::kNone) {
    ReplyError(invocation, "AlreadyInUse", "Device is busy");
    return false;
  }
  if (!claim_->accountExists) {
    ReplyError(invocation, "Internal", "No such user (its prints can only be deleted)");
    return false;
  }
  if (WorkerStuck()) {
    ReplyError(invocation, "Internal", "The fingerprint module is not answering");
    return false;
  }
  if (!connected_) {
    ReplyError(invocation, "Internal", "The fingerprint module is not reachable");
    LookForModule();
    return false;
  }
  return true;
}

void DeviceObject::EnrollStart(GDBusMethodInvocation* invocation, const std::string& finger) {
  Caller caller;
  if (!CallerHoldsClaim(invocation, &caller)) return;
  if (!IsFingerName(finger)) {
    ReplyError(invocation, "InvalidFingername", "Invalid finger name");
    return;
  }
  // Refusing before polkit is asked spares the user a pointless password prompt. ReadyForAction
  // tests again, since another start may have got through in the meantime.
  if (action_ != Action::kNone) {
    ReplyError(invocation, "AlreadyInUse", "Device is busy");
    return;
  }
  WhenAllowed(invocation, caller, kEnrollAction, [this, invocation, finger] {
    if (!ReadyForAction(invocation)) return;
    // The reply goes out before the job is posted, so the client learns that the start succeeded
    // before any status signal arrives.
    fprint_device_complete_enroll_start(skeleton_, invocation);
    StartEnrolment(claim_->user, finger);
  });
}

void DeviceObject::VerifyStart(GDBusMethodInvocation* invocation, const std::string& finger) {
  Caller caller;
  if (!CallerHoldsClaim(invocation, &caller)) return;
  if (finger != kAnyFinger && !IsFingerName(finger)) {
    ReplyError(invocation, "InvalidFingername", "Invalid finger name");
    return;
  }
  if (action_ != Action::kNone) {
    ReplyError(invocation, "AlreadyInUse", "Device is busy");
    return;
  }
  WhenAllowed(invocation, caller, kVerifyAction, [this, invocation, finger] {
    // Only the claiming user's own slots, as the records name them, can authenticate.
    std::vector<int> slots;
    for (const FingerRecord* record : RecordsOfUser(records_, claim_->user))
      if (finger == kAnyFinger || record->finger == finger) slots.push_back(record->slot);
    // Tested before ReadyForAction, so a user without matching prints gets NoEnrolledPrints even
    // while the module is unreachable.
    if (slots.empty()) {
      ReplyError(invocation, "NoEnrolledPrints", "No fingerprints enrolled");
      return;
    }
    if (!ReadyForAction(invocation)) return;
    fprint_device_complete_verify_start(skeleton_, invocation);
    // The signal repeats the finger asked for, so with kAnyFinger it names no particular one even
    // if several slots are tried.
    fprint_device_emit_verify_finger_selected(skeleton_, finger.c_str());
    StartVerification(slots);
  });
}

void DeviceObject::StopAction(GDBusMethodInvocation* invocation, Action which) {
  Caller caller;
  if (!CallerHoldsClaim(invocation, &caller)) return;
  // action_ stays set after the final status, so a stop is accepted, and needed, after a completed
  // run too. Stopping the other kind of action is refused.
  if (action_ != which) {
    ReplyError(invocation, "NoActionInProgress", "No action in progress");
    return;
  }
  // The worker sees the flag within one capture poll; its late results go unreported.
  EndAction();
  if (which == Action::kEnrol) {
    fprint_device_complete_enroll_stop(skeleton_, invocation);
  } else {
    fprint_device_complete_verify_stop(skeleton_, invocation);
  }
}

void DeviceObject::EndAction() {
  if (stop_ != nullptr) *stop_ = true;
  action_ = Action::kNone;
  actionDone_ = false;
  fprint_device_set_finger_needed(skeleton_, FALSE);
  fprint_device_set_finger_present(skeleton_, FALSE);
}

void DeviceObject::EmitStatus(Action which, const std::string& status, bool done) {
  if (which == Action::kEnrol) {
    fprint_device_emit_enroll_status(skeleton_, status.c_str(), done);
  } else {
    fprint_device_emit_verify_status(skeleton_, status.c_str(), done);
  }
  if (done) {
    // Bars further progress signals for this action but leaves action_ set, so the device counts
    // as busy until EndAction.
    actionDone_ = true;
    fprint_device_set_finger_needed(skeleton_, FALSE);
  }
}

// Builds the callbacks that a procedure calls on the worker; each one moves to the main thread
// before it touches the skeleton. The id ties them to one action, so that messages still queued
// when it is over can be dropped.
ProcedureEvents DeviceObject::EventsFor(uint64_t id) {
  ProcedureEvents events;
  events.progress = [this, id](const std::string& status) {
    RunOnMain([this, id, status] {
      if (Current(id) && !actionDone_) EmitStatus(action_, status, false);
    });
  };
  events.finger = [this, id](bool needed, bool present) {
    RunOnMain([this, id, needed, present] {
      if (!Current(id)) return;
      fprint_device_set_finger_needed(skeleton_, needed);
      fprint_device_set_finger_present(skeleton_, present);
    });
  };
  return events;
}

void DeviceObject::StartEnrolment(const std::string& user, const std::string& finger) {
  action_ = Action::kEnrol;
  actionDone_ = false;
  const uint64_t id = ++actionId_;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<int> recorded;
  for (const FingerRecord& record : records_.fingers)
    recorded.push_back(record.slot);
  const FingerRecord* old = FindRecord(records_, user, finger);
  const int replacing = old != nullptr ? old->slot : -1;
  const std::string expected = records_.moduleId;
  const ProcedureEvents events = EventsFor(id);
  ++actionJobs_;
  worker_->Post([this, id, user, finger, replacing, recorded, expected, events,
                 stop = stop_](ModuleSession* session) {
    ProcedureResult result;
    const Proof proof = ProbeAndProve(session, expected);
    if (proof != Proof::kSame) {
      result.linkLost = proof == Proof::kLost;
      result.otherModule = proof == Proof::kOther;
      result.why = "the module was not there when the enrolment began";
    } else {
      result = EnrolFinger(session, expected, recorded, replacing, *stop, events);
      if (result.linkLost) DisconnectModule(session);
    }
    RunOnMain([this, id, user, finger, replacing, result] {
      FinishEnrolment(id, user, finger, replacing, result);
    });
  });
}

void DeviceObject::FinishEnrolment(uint64_t id, const std::string& user, const std::string& finger,
                                   int replacingSlot, const ProcedureResult& result) {
  --actionJobs_;
  std::string status = result.status;
  if (result.linkLost || result.otherModule) {
    if (!result.stopped)
      g_warning("%s: enrolment of %s for %s ended: %s", path_.c_str(), finger.c_str(), user.c_str(),
                result.why.c_str());
    ModuleNotProven(result.otherModule ? Proof::kOther : Proof::kLost, "during enrolment");
    status = "enroll-disconnected";
  } else if (result.faulty) {
    g_warning("%s: enrolment of %s for %s ended: %s", path_.c_str(), finger.c_str(), user.c_str(),
              result.why.c_str());
    status = "enroll-disconnected";
  } else if (result.slot >= 0) {
    // The new template is stored: only now does it replace the old one in the records, and
    // only once the records are safely written is the old template deleted.
    const Records before = records_;
    RemoveRecords(&records_, user, finger);
    records_.fingers.push_back(FingerRecord{result.slot, finger, user});
    if (replacingSlot >= 0) AddPendingDeletes(&records_, {replacingSlot});
    if (SaveOrLog()) {
      g_message("%s: enrolled %s of %s in slot %d", path_.c_str(), finger.c_str(), user.c_str(),
                result.slot);
      status = "enroll-completed";
    } else {
      records_ = before;
      status = "enroll-failed";
      AddPendingDeletes(&records_, {result.slot});
    }
    DeletePending(nullptr);
  } else if (!status.empty()) {
    g_message("%s: enrolment of %s for %s: %s", path_.c_str(), finger.c_str(), user.c_str(),
              status.c_str());
  }
  if (Current(id) && !actionDone_ && !status.empty()) EmitStatus(Action::kEnrol, status, true);
}

void DeviceObject::StartVerification(const std::vector<int>& slots) {
  action_ = Action::kVerify;
  actionDone_ = false;
  const uint64_t id = ++actionId_;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  const std::string expected = records_.moduleId;
  const ProcedureEvents events = EventsFor(id);
  ++actionJobs_;
  worker_->Post([this, id, slots, expected, events, stop = stop_](ModuleSession* session) {
    ProcedureResult result;
    const Proof proof = ProbeAndProve(session, expected);
    if (proof != Proof::kSame) {
      result.linkLost = proof == Proof::kLost;
      result.otherModule = proof == Proof::kOther;
      result.why = "the module was not there when the verification began";
    } else {
      result = VerifyFinger(session, expected, slots, *stop, events);
      if (result.linkLost) DisconnectModule(session);
    }
    RunOnMain([this, id, slots, result] { FinishVerification(id, slots, result); });
  });
}

std::string DeviceObject::FingerInSlot(int slot) const {
  for (const FingerRecord& record : records_.fingers)
    if (record.slot == slot) return record.finger;
  return "slot " + std::to_string(slot);
}

void DeviceObject::FinishVerification(uint64_t id, const std::vector<int>& slots,
                                      const ProcedureResult& result) {
  --actionJobs_;
  const bool reported = Current(id) && !actionDone_;
  const std::string user = claim_ != nullptr ? claim_->user : "?";
  std::string status = result.status;
  if (result.linkLost || result.otherModule) {
    // A result the watchdog or a stop already ended is not logged twice.
    if (reported)
      g_warning("%s: verification for %s ended: %s", path_.c_str(), user.c_str(),
                result.why.c_str());
    ModuleNotProven(result.otherModule ? Proof::kOther : Proof::kLost, "during verification");
    status = "verify-disconnected";
  } else if (result.faulty) {
    if (reported)
      g_warning("%s: verification for %s ended: %s", path_.c_str(), user.c_str(),
                result.why.c_str());
    status = "verify-disconnected";
  } else if (reported && status == "verify-match") {
    g_message("%s: verification for %s: match (%s)", path_.c_str(), user.c_str(),
              FingerInSlot(result.slot).c_str());
  } else if (reported && !status.empty()) {
    std::string tried;
    for (int slot : slots)
      tried += (tried.empty() ? "" : ", ") + FingerInSlot(slot);
    g_message("%s: verification for %s: %s (%s tried)", path_.c_str(), user.c_str(),
              status == "verify-no-match" ? "no match" : status.c_str(), tried.c_str());
  }
  if (reported && !status.empty()) EmitStatus(Action::kVerify, status, true);
}

}  // namespace morvexd
