#include "module_watch.h"

#include <chrono>

#include "http_helpers.h"

namespace morvex::console {
namespace {

// The watch's own calls stay out of the traffic: they are not the person's.
template <typename Call>
int Quietly(Console& console, Call call) {
  std::lock_guard<std::mutex> lock(console.trace.mutex);
  KelEnableTestMsg(0, 0);
  const int status = call();
  KelEnableTestMsg(console.trace.on ? 1 : 0, console.trace.on ? 1 : 0);
  return status;
}

}  // namespace

ModuleWatch::ModuleWatch(Console* console) : console_(console) {
  thread_ = std::thread([this] { Run(); });
}

void ModuleWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ModuleWatch::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(kRoundMs), [this] { return stopping_; })) {
    lock.unlock();
    Round();
    lock.lock();
  }
}

void ModuleWatch::Round() {
  Console& console = *console_;
  const SessionView view = console.module.View();
  if (!view.busyWith.empty() || (!view.lost && !view.link.Open())) return;
  if (!view.lost && ++rounds_ % kCheckEveryRounds != 0) return;
  std::string busyWith;
  Lease lease = console.module.TryBegin(kWatchOperation, &busyWith);
  if (!lease.Held()) return;
  ModuleLink link = lease.Link();
  if (!console.module.Lost()) {
    int count = 0;
    const int status = Quietly(
        console, [&link, &count] { return KelTemplateNum(link.handle, link.address, &count); });
    if (!NoAnswer(status)) return;
    console.module.ReportSilence();
  }
  // The old handle is useless now (a pseudo-terminal or socket that has gone stays gone).
  if (link.Open()) {
    KelCloseDeviceEx(link.handle);
    link.handle = nullptr;
    lease.SetLink(link);
  }
  ModuleLink again;
  nlohmann::json failure;
  if (Quietly(console, [&] { return OpenModule(console, link.request, &again, &failure); }) != 0)
    return;
  lease.SetLink(again);
  console.module.SetLost(false, "reconnected: the module answers again on " + again.description);
}

}  // namespace morvex::console
