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

  // Loads the records, exports the object and starts looking for the module.
  bool Start(GDBusConnection* connection, std::string* error);
  const std::string& Path() const { return path_; }
  // Stops the running action and the worker; false when the worker is stuck on a module
  // that does not answer (the process must then exit without destroying this object).
  bool Shutdown(int limitMs);

 private:
  enum class Action { kNone, kEnrol, kVerify };
  struct ClaimHolder {
    std::string busName;
    std::string user;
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

  void StartEnrolment(const std::string& user, const std::string& finger);
  void FinishEnrolment(uint64_t id, const std::string& user, const std::string& finger,
                       int replacingSlot, const ProcedureResult& result);
  void StartVerification(const std::vector<int>& slots);
  void FinishVerification(uint64_t id, const ProcedureResult& result);
  ProcedureEvents EventsFor(uint64_t id);
  // A stopped action's job still inside a call to a module that does not answer.
  bool WorkerStuck() const;
  bool Current(uint64_t id) const { return action_ != Action::kNone && id == actionId_; }
  void EndAction();
  void EmitStatus(Action which, const std::string& status, bool done);

  void DropClaim();
  static void OnClaimHolderVanished(GDBusConnection*, const gchar*, gpointer);

  // The module: (re)connection and reconciling the records with what it holds.
  void LookForModule();
  static gboolean OnLookTimer(gpointer);
  void ModuleFound(const std::string& moduleId, const std::vector<bool>& occupied);
  void ModuleLost(const std::string& why);
  bool SaveOrLog();

  ModuleConfig config_;
  std::string path_;
  std::string recordsPath_;
  Records records_;
  FprintDevice* skeleton_ = nullptr;
  std::unique_ptr<ModuleWorker> worker_;
  bool connected_ = false;
  bool looking_ = false;
  std::string lastProblem_;
  guint lookTimer_ = 0;
  std::unique_ptr<ClaimHolder> claim_;
  Action action_ = Action::kNone;
  bool actionDone_ = false;
  uint64_t actionId_ = 0;
  std::shared_ptr<std::atomic<bool>> stop_;
  int actionJobs_ = 0;      // enrolment and verification jobs posted and not yet finished
  gint64 stoppedAtUs_ = 0;  // when the last action was stopped, monotonic
};

}  // namespace morvexd
