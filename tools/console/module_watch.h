// Keeps the console's word about the module true: while no operation runs it asks the module
// now and then whether it still answers, and once it has stopped answering (seen here or by
// any failed call) it opens the same link again, every second, until the module is back.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "console.h"

namespace morvex::console {

constexpr char kWatchOperation[] = "checking the module";

class ModuleWatch {
 public:
  static constexpr int kRoundMs = 1000;
  static constexpr int kCheckEveryRounds = 2;

  explicit ModuleWatch(Console* console);
  ~ModuleWatch() { Stop(); }
  ModuleWatch(const ModuleWatch&) = delete;
  ModuleWatch& operator=(const ModuleWatch&) = delete;

  void Stop();

 private:
  void Run();
  void Round();

  Console* console_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int rounds_ = 0;
  std::thread thread_;
};

}  // namespace morvex::console
