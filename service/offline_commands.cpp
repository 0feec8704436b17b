#include "offline_commands.h"

#include <cstdio>
#include <vector>

#include "finger_procedures.h"
#include "module_session.h"
#include "records.h"

namespace morvexd {
namespace {

constexpr int kFailed = 1;

std::string Describe(const ModuleConfig& module, size_t number) {
  return "module " + std::to_string(number) + " (" + module.name + ")";
}

// Connects to the module the records belong to, changing nothing on it; false with *why
// when it is not reachable or is another module.
bool OpenRecordedModule(const ModuleConfig& module, const Records& records, ModuleSession* session,
                        std::string* why) {
  session->config = module;
  if (!ConnectModule(session, why, false)) return false;
  if (!records.moduleId.empty() && session->moduleId != records.moduleId) {
    *why = session->moduleId.empty()
               ? "it is another module (no identifier)"
               : "it is another module (identifier " + session->moduleId + ")";
    DisconnectModule(session);
    return false;
  }
  return true;
}

void ListOne(const ModuleConfig& module, size_t number, const Records& records,
             bool serviceRunning) {
  std::printf("%s: identifier %s\n", Describe(module, number).c_str(),
              records.moduleId.empty() ? "(none recorded)" : records.moduleId.c_str());
  for (const FingerRecord& record : records.fingers)
    std::printf("  slot %d: %s %s\n", record.slot, record.user.c_str(), record.finger.c_str());
  for (int slot : records.pendingDeletes)
    std::printf("  slot %d: to be deleted when the module is reachable\n", slot);
  if (serviceRunning) {
    std::printf("  (the service is running and holds the module: its other slots are not shown)\n");
    return;
  }
  ModuleSession session;
  std::string why;
  std::vector<bool> occupied;
  if (!OpenRecordedModule(module, records, &session, &why)) {
    std::printf("  (the module's slots are not shown: %s)\n", why.c_str());
    return;
  }
  const int status = ReadOccupiedSlots(&session, &occupied);
  DisconnectModule(&session);
  if (status != 0) {
    std::printf("  (reading the module's index table failed: %s)\n", StatusText(status).c_str());
    return;
  }
  int unnamed = 0;
  for (size_t slot = 0; slot < occupied.size(); ++slot) {
    const int id = static_cast<int>(slot);
    if (!occupied[slot] || SlotRecorded(records, id)) continue;
    bool pending = false;
    for (int waiting : records.pendingDeletes)
      pending = pending || waiting == id;
    if (pending) continue;
    std::printf("  slot %d: a template no record names\n", id);
    ++unnamed;
  }
  std::printf("  %zu slots, %zu prints recorded, %d templates unnamed\n", occupied.size(),
              records.fingers.size(), unnamed);
}

}  // namespace

int ListModules(const ServiceConfig& config) {
  bool busy = false;
  std::string error;
  const bool locked = LockStateDir(config.stateDir, &busy, &error);
  if (!locked && !busy) {
    std::fprintf(stderr, "morvexd: %s\n", error.c_str());
    return kFailed;
  }
  int status = 0;
  for (size_t i = 0; i < config.modules.size(); ++i) {
    Records records;
    if (!LoadRecords(RecordsPath(config.stateDir, static_cast<int>(i)), &records, &error)) {
      std::fprintf(stderr, "morvexd: %s\n", error.c_str());
      status = kFailed;
      continue;
    }
    ListOne(config.modules[i], i, records, busy);
  }
  return status;
}

int ForgetUser(const ServiceConfig& config, const std::string& user) {
  bool busy = false;
  std::string error;
  if (!LockStateDir(config.stateDir, &busy, &error)) {
    std::fprintf(stderr, "morvexd: %s%s\n", error.c_str(),
                 busy ? "; stop it first, or delete through it: fprintd-delete USER" : "");
    return kFailed;
  }
  int status = 0;
  size_t forgotten = 0;
  for (size_t i = 0; i < config.modules.size(); ++i) {
    const std::string path = RecordsPath(config.stateDir, static_cast<int>(i));
    Records records;
    if (!LoadRecords(path, &records, &error)) {
      std::fprintf(stderr, "morvexd: %s\n", error.c_str());
      status = kFailed;
      continue;
    }
    const std::vector<int> slots = RemoveRecords(&records, user, "");
    if (slots.empty()) continue;
    // The records go first: from then on the templates authenticate no one.
    AddPendingDeletes(&records, slots);
    if (!SaveRecords(path, records, &error)) {
      std::fprintf(stderr, "morvexd: %s\n", error.c_str());
      status = kFailed;
      continue;
    }
    forgotten += slots.size();
    ModuleSession session;
    std::string why;
    std::vector<int> deleted;
    if (OpenRecordedModule(config.modules[i], records, &session, &why))
      deleted = DeleteSlots(&session, records.pendingDeletes);
    DisconnectModule(&session);
    RemovePendingDeletes(&records, deleted);
    if (!deleted.empty() && !SaveRecords(path, records, &error)) {
      std::fprintf(stderr, "morvexd: %s\n", error.c_str());
      status = kFailed;
    }
    std::printf("%s: forgot %zu print(s) of %s", Describe(config.modules[i], i).c_str(),
                slots.size(), user.c_str());
    if (records.pendingDeletes.empty()) {
      std::printf("; the module deleted the templates\n");
    } else {
      std::printf("; the module did not delete slot(s)");
      for (int slot : records.pendingDeletes)
        std::printf(" %d", slot);
      std::printf(" (%s): the service deletes them when it finds the module\n",
                  why.empty() ? "it refused" : why.c_str());
    }
  }
  if (forgotten == 0) std::printf("no prints of %s recorded\n", user.c_str());
  return status;
}

}  // namespace morvexd
