// The module the console drives, and the rule that keeps the library's calls on its handle
// from overlapping: every operation holds the module's one lease while it runs; a request
// that finds it held is told which operation is busy.
#pragma once

#include <mutex>
#include <string>

#include "MorvexAPIEx.h"

namespace morvex::console {

constexpr int kPasswordBytes = 4;

// How a module was opened, kept to open it again when it comes back.
struct ConnectRequest {
  std::string link = "auto";  // auto, serial, usb, udisk
  int port = 1;
  int baud = 6;
  int index = 0;
  unsigned int address = 0xFFFFFFFF;
  bool hasPassword = false;
  unsigned char password[kPasswordBytes] = {};  // in the order they go out; never shown
};

struct ModuleLink {
  MorvexHandle handle = nullptr;  // null: nothing open
  unsigned int address = 0xFFFFFFFF;
  int linkType = -1;
  std::string description;  // "serial port COM1 (/dev/pts/4) at 57600 bit/s"
  ConnectRequest request;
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
  // The module stopped answering: the link (closed once the watch has seen it) is kept to
  // open it again when the module is back.
  bool lost = false;
  std::string notice;  // the last change of the connection told to the page
  int noticeNumber = 0;
};

class ModuleSession {
 public:
  ~ModuleSession();

  // A held lease for `operation`, or an empty one and *busyWith naming what runs.
  Lease TryBegin(const std::string& operation, std::string* busyWith);
  SessionView View() const;

  // A library call got no answer: the module is lost until it answers again.
  void ReportSilence() const;
  // Whether the module is lost, and a change to tell.
  void SetLost(bool lost, const std::string& notice) const;
  bool Lost() const;

 private:
  friend class Lease;
  void End();

  mutable std::mutex mutex_;
  std::string busyWith_;
  ModuleLink link_;  // changed only by the lease holder, read by anyone under mutex_
  // Set from any call's outcome, hence mutable: failures are reported from const paths.
  mutable bool lost_ = false;
  mutable std::string notice_;
  mutable int noticeNumber_ = 0;
};

}  // namespace morvex::console
