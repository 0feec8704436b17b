// The module the console drives, and the rule that keeps the library's calls on its handle
// from overlapping: every operation holds the module's one lease while it runs; a request
// that finds it held is told which operation is busy.
#pragma once

#include <mutex>
#include <string>

#include "MorvexAPIEx.h"

namespace morvex::console {

struct ModuleLink {
  MorvexHandle handle = nullptr;  // null: nothing open
  unsigned int address = 0xFFFFFFFF;
  int linkType = -1;
  std::string description;  // "serial port COM1 (/dev/pts/4) at 57600 bit/s"
  bool Open() const { return handle != nullptr; }
};

class ModuleSession;

// The right to call the library on the module until destroyed (or moved on, to a job).
class Lease {
 public:
  Lease() = default;
  explicit Lease(ModuleSession* session) : session_(session) {}
  Lease(Lease&& other) noexcept : session_(other.session_) { other.session_ = nullptr; }
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  bool Held() const { return session_ != nullptr; }
  // The link as it is now, and its replacement (after an open, a close, a new address);
  // only while held.
  ModuleLink Link() const;
  void SetLink(const ModuleLink& link);

 private:
  ModuleSession* session_ = nullptr;
};

struct SessionView {
  ModuleLink link;
  std::string busyWith;  // "" when idle
};

class ModuleSession {
 public:
  ~ModuleSession();

  // A held lease for `operation`, or an empty one and *busyWith naming what runs.
  Lease TryBegin(const std::string& operation, std::string* busyWith);
  SessionView View() const;

 private:
  friend class Lease;
  void End();

  mutable std::mutex mutex_;
  std::string busyWith_;
  ModuleLink link_;  // changed only by the lease holder, read by anyone under mutex_
};

}  // namespace morvex::console
