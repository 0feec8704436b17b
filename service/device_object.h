// One configured module as a net.reactivated.Fprint.Device on the bus: claims, enrolment,
// verification and the finger records, all on the main loop; the module itself is reached
// only through its worker thread.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authorization.h"
#include "finger_procedures.h"
#include "fprint_interface.h"
#include "module_worker.h"
#include "records.h"
#include "service_config.h"

namespace morvexd {

class DeviceObject {
 public:
  DeviceObject(int number, const ModuleConfig& config, const std::string& recordsPath);
  ~DeviceObject();
  DeviceObject(const DeviceObject&) = delete;
  DeviceObject& operator=(const DeviceObject&) = delete;

  // Loads the records, exports the object through `objects` and starts looking for the module.
  bool Start(GDBusObjectManagerServer* objects, std::string* error);
  const std::string& Path() const { return path_; }
  // Stops the running action and the worker; false when the worker is stuck on a module
  // that does not answer (the process must then exit without destroying this object).
  bool Shutdown(int limitMs);

 private:
  enum class Action { kNone, kEnrol, kVerify };
  struct ClaimHolder {
    std::string busName;
    std::string user;
    bool accountExists = true;  // false: only listing and deleting the name's prints
    guint watch = 0;
  };

  static gboolean OnClaim(FprintDevice*, GDBusMethodInvocation*, const gchar*, gpointer);
  static gboolean OnRelease(FprintDevice*, GDBusMethodInvocation*, gpointer);
  static gboolean OnListEnrolledFingers(FprintDevice*, GDBusMethodInvocation*, const gchar*,
                                        gpointer);
  static gboolean OnDeleteEnrolledFingers(FprintDevice*, GDBusMethodInvocation*, const gchar*,
                                          gpointer);
  static gboolean OnDeleteEnrolledFingers2(FprintDevice*, GDBusMethodInvocation*, gpointer);
  static gboolean OnDeleteEnrolledFinger(FprintDevice*, GDBusMethodInvocation*, const gchar*,
                                         gpointer);
  static gboolean OnEnrollStart(FprintDevice*, GDBusMethodInvocation*, const gchar*, gpointer);
  static gboolean OnEnrollStop(FprintDevice*, GDBusMethodInvocation*, gpointer);
  static gboolean OnVerifyStart(FprintDevice*, GDBusMethodInvocation*, const gchar*, gpointer);
  static gboolean OnVerifyStop(FprintDevice*, GDBusMethodInvocation*, gpointer);

  void Claim(GDBusMethodInvocation* invocation, const std::string& username);
  void Release(GDBusMethodInvocation* invocation);
  void ListFingers(GDBusMethodInvocation* invocation, const std::string& username);
  void DeleteForUser(GDBusMethodInvocation* invocation, const std::string& username);
  void DeleteClaimed(GDBusMethodInvocation* invocation, const std::string& finger);
  void EnrollStart(GDBusMethodInvocation* invocation, const std::string& finger);
  void VerifyStart(GDBusMethodInvocation* invocation, const std::string& finger);
  void StopAction(GDBusMethodInvocation* invocation, Action which);

  // Asks polkit for `action`; runs `then` when it is granted and the caller still holds the
  // claim, else replies with the error.
  void WhenAllowed(GDBusMethodInvocation* invocation, const Caller& caller, const char* action,
                   std::function<void()> then);
  // The caller, who must hold the claim; false after replying with an error.
  bool CallerHoldsClaim(GDBusMethodInvocation* invocation, Caller* caller);
  // false after replying AlreadyInUse or Internal when no new action can start now.
  bool ReadyForAction(GDBusMethodInvocation* invocation);
  void DeleteRecords(GDBusMethodInvocation* invocation, const std::string& user,
                     const std::string& finger, bool mustExist);
  // Deletes the templates of the pending deletes from the module (proven first); `done` (may
  // be empty) learns whether all went.
  void DeletePending(std::function<void(bool allDeleted)> done);

  void StartEnrolment(const std::string& user, const std::string& finger);
  void FinishEnrolment(uint64_t id, const std::string& user, const std::string& finger,
                       int replacingSlot, const ProcedureResult& result);
  void StartVerification(const std::vector<int>& slots);
  void FinishVerification(uint64_t id, const std::vector<int>& slots,
                          const ProcedureResult& result);
  // The log's name for the slot's finger (the claiming user's record).
  std::string FingerInSlot(int slot) const;
  ProcedureEvents EventsFor(uint64_t id);
  // The worker is inside a call that the module has not answered for kCallLimitMs.
  bool WorkerStuck() const;
  // Ends a running action whose module has stopped answering (every 500 ms).
  static gboolean OnWatchdog(gpointer);
  void Watchdog();
  bool Current(uint64_t id) const { return action_ != Action::kNone && id == actionId_; }
  void EndAction();
  void EmitStatus(Action which, const std::string& status, bool done);

  void DropClaim();
  static void OnClaimHolderVanished(GDBusConnection*, const gchar*, gpointer);

  // The module: (re)connection and reconciling the records with what it holds.
  void LookForModule();
  static gboolean OnLookTimer(gpointer);
  // While idle: the module still answers and is still the same (a swap or a replug is seen
  // within the look period, not at the next action).
  void CheckIdleModule();
  void ModuleFound(const std::string& moduleId, const std::vector<bool>& occupied);
  void ModuleLost(const std::string& why);
  void ModuleNotProven(Proof proof, const std::string& when);
  // Takes back the records set aside for `moduleId` when that module returns.
  void TakeBackAside(const std::string& moduleId);
  bool SaveOrLog();

  ModuleConfig config_;
  std::string path_;
  std::string recordsPath_;
  Records records_;
  FprintDevice* skeleton_ = nullptr;
  GDBusObjectManagerServer* objects_ = nullptr;
  GDBusObjectSkeleton* object_ = nullptr;
  std::unique_ptr<ModuleWorker> worker_;
  bool connected_ = false;
  bool looking_ = false;
  bool checking_ = false;
  std::string lastProblem_;
  guint lookTimer_ = 0;
  guint watchdogTimer_ = 0;
  std::unique_ptr<ClaimHolder> claim_;
  Action action_ = Action::kNone;
  bool actionDone_ = false;
  uint64_t actionId_ = 0;
  std::shared_ptr<std::atomic<bool>> stop_;
  int actionJobs_ = 0;  // enrolment and verification jobs posted and not yet finished
};

}  // namespace morvexd
